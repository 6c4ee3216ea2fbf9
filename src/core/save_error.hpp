#pragma once
// A save that failed: which file, and why. Nothing of it stays in the save folder.
#include <stdexcept>
#include <string>

namespace vyrel {

class SaveError : public std::runtime_error {
  public:
    SaveError(std::string file_name, const std::string& reason)
        : std::runtime_error(reason), file_name_(std::move(file_name)) {}
    const std::string& file_name() const { return file_name_; }

  private:
    std::string file_name_;
};

}  // namespace vyrel
