#include "app/cli.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "base/log.hpp"
#include "text/whole_number.hpp"

namespace vyrel {
namespace {

enum class OptionId { help, port, save_dir, headless, no_tray };

struct OptionInfo {
    OptionId id;
    std::string_view long_name;
    std::string_view metavar;  // empty for flags
    std::string_view display;  // how error messages name the option
};

// In the order of the help text; prefix matches are listed in this order too.
constexpr OptionInfo OPTIONS[] = {
    {OptionId::help, "--help", "", "-h/--help"},
    {OptionId::port, "--port", "PORT", "--port"},
    {OptionId::save_dir, "--save-dir", "SAVE_DIR", "--save-dir"},
    {OptionId::headless, "--headless", "", "--headless"},
    {OptionId::no_tray, "--no-tray", "", "--no-tray"},
};

struct UsageError {
    std::string message;
};

// One word of the command line as the parser sees it before taking values.
struct Word {
    enum class Kind { option, unknown_option, plain } kind = Kind::plain;
    const OptionInfo* option = nullptr;
    std::optional<std::string> explicit_value;  // the part after "=" (or after "-h")
    std::string text;
};

bool is_negative_number(std::string_view word) {
    // "-5" or "-.5" / "-1.5": taken as values, since no option looks like a number.
    if (word.size() < 2 || word[0] != '-') return false;
    std::string_view rest = word.substr(1);
    const auto dot = rest.find('.');
    const auto all_digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (dot == std::string_view::npos) return all_digits(rest);
    const auto after = rest.substr(dot + 1);
    return !after.empty() && all_digits(rest.substr(0, dot)) && all_digits(after);
}

// Quotes a value inside an error message: single quotes, or double ones when the value holds a
// single quote.
std::string message_quoted(std::string_view value) {
    const bool use_double =
        value.find('\'') != std::string_view::npos && value.find('"') == std::string_view::npos;
    const char quote = use_double ? '"' : '\'';
    std::string text(1, quote);
    for (const char c : value) {
        if (c == '\\' || c == quote) text.push_back('\\');
        text.push_back(c);
    }
    text.push_back(quote);
    return text;
}

Word classify(const std::string& word) {
    Word result;
    result.text = word;
    if (word.empty() || word[0] != '-' || word.size() == 1) return result;
    if (word.starts_with("-h")) {
        if (word.size() > 2) result.explicit_value = word.substr(word[2] == '=' ? 3 : 2);
        result.kind = Word::Kind::option;
        result.option = &OPTIONS[0];
        return result;
    }
    if (word.starts_with("--")) {
        std::string_view name = word;
        if (const auto equals = word.find('='); equals != std::string::npos) {
            name = std::string_view(word).substr(0, equals);
            result.explicit_value = word.substr(equals + 1);
        }
        std::vector<const OptionInfo*> matches;
        for (const auto& option : OPTIONS) {
            if (option.long_name == name) {
                matches.assign(1, &option);
                break;
            }
            if (option.long_name.starts_with(name)) matches.push_back(&option);
        }
        if (matches.size() > 1) {
            std::string names;
            for (const auto* match : matches) {
                if (!names.empty()) names += ", ";
                names += match->long_name;
            }
            throw UsageError{"ambiguous option: " + word + " could match " + names};
        }
        if (matches.size() == 1) {
            result.kind = Word::Kind::option;
            result.option = matches.front();
            return result;
        }
        result.explicit_value.reset();
    }
    if (is_negative_number(word)) return result;
    // A word with a blank in it is a value, even when it starts with a dash.
    if (word.find(' ') != std::string::npos) return result;
    result.kind = Word::Kind::unknown_option;
    return result;
}

int parse_port(const OptionInfo& option, const std::string& value) {
    const std::optional<long long> number = parse_whole_number(value);
    if (!number) {
        throw UsageError{"argument " + std::string(option.display) +
                         ": invalid int value: " + message_quoted(value)};
    }
    if (*number < 0 || *number > 65535) {
        throw UsageError{"argument " + std::string(option.display) +
                         ": invalid port: " + message_quoted(value) + " (expected 1-65535)"};
    }
    return static_cast<int>(*number);  // 0 means "not given"
}

}  // namespace

std::string command_line_usage(std::string_view program_name) {
    std::string text = "usage: ";
    text.append(program_name);
    text.append(" [-h]");
    for (const auto& option : OPTIONS) {
        if (option.id == OptionId::help) continue;
        text.append(" [").append(option.long_name);
        if (!option.metavar.empty()) text.append(" ").append(option.metavar);
        text.append("]");
    }
    text.append("\n");
    return text;
}

std::string command_line_help(int default_port, std::string_view program_name) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& option : OPTIONS) {
        std::string invocation;
        std::string help;
        switch (option.id) {
            case OptionId::help:
                invocation = "-h, --help";
                help = "show this help message and exit";
                break;
            case OptionId::port:
                help = "Server port (default: " + std::to_string(default_port) + ")";
                break;
            case OptionId::save_dir:
                help = "Directory to save received files";
                break;
            case OptionId::headless:
                help = "Run without Desktop GUI window";
                break;
            case OptionId::no_tray:
                help = "Disable Windows System Tray icon";
                break;
        }
        if (invocation.empty()) {
            invocation = std::string(option.long_name);
            if (!option.metavar.empty()) invocation.append(" ").append(option.metavar);
        }
        rows.emplace_back(std::move(invocation), std::move(help));
    }

    // The help column: two past the longest option (with its indent), but never beyond column 24.
    constexpr std::size_t INDENT = 2;
    constexpr std::size_t MAX_HELP_POSITION = 24;
    std::size_t longest = 0;
    for (const auto& row : rows) longest = std::max(longest, row.first.size() + INDENT);
    const std::size_t help_position = std::min(longest + 2, MAX_HELP_POSITION);
    const std::size_t option_width = help_position - INDENT - 2;

    std::string text = command_line_usage(program_name);
    text.append("\n").append(CLI_DESCRIPTION).append("\n\noptions:\n");
    for (const auto& [invocation, help] : rows) {
        text.append(INDENT, ' ').append(invocation);
        if (invocation.size() <= option_width) {
            text.append(option_width - invocation.size() + 2, ' ');
        } else {
            text.append("\n").append(help_position, ' ');
        }
        text.append(help).append("\n");
    }
    return text;
}

CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments, int default_port,
                                      std::string_view program_name) {
    CommandLineOutcome outcome;
    try {
        // Every word is classified first (so an ambiguous prefix is an error wherever it stands),
        // then the words are taken in order.
        std::vector<Word> words;
        bool only_values = false;
        for (const auto& argument : arguments) {
            if (only_values) {
                words.push_back(Word{Word::Kind::plain, nullptr, std::nullopt, argument});
            } else if (argument == "--") {
                // Ends the options; it is no value itself, and with no positional arguments to take
                // them, it and what follows end up unrecognized.
                only_values = true;
                words.push_back(Word{Word::Kind::unknown_option, nullptr, std::nullopt, argument});
            } else {
                words.push_back(classify(argument));
            }
        }

        CommandLineOptions options;
        std::vector<std::string> unrecognized;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const Word& word = words[i];
            if (word.kind != Word::Kind::option) {
                unrecognized.push_back(word.text);
                continue;
            }
            const OptionInfo& option = *word.option;
            std::string value;
            if (option.metavar.empty()) {
                if (word.explicit_value) {
                    throw UsageError{"argument " + std::string(option.display) +
                                     ": ignored explicit argument " + message_quoted(*word.explicit_value)};
                }
            } else if (word.explicit_value) {
                value = *word.explicit_value;
            } else if (i + 1 < words.size() && words[i + 1].kind == Word::Kind::plain) {
                value = words[++i].text;
            } else {
                throw UsageError{"argument " + std::string(option.display) + ": expected one argument"};
            }
            switch (option.id) {
                case OptionId::help:
                    outcome.exit_code = 0;
                    outcome.standard_output = command_line_help(default_port, program_name);
                    return outcome;
                case OptionId::port:
                    options.port = parse_port(option, value);
                    break;
                case OptionId::save_dir:
                    options.save_dir = value;
                    break;
                case OptionId::headless:
                    options.headless = true;
                    break;
                case OptionId::no_tray:
                    options.no_tray = true;
                    break;
            }
        }
        if (!unrecognized.empty()) {
            std::string message = "unrecognized arguments:";
            for (const auto& word : unrecognized) message.append(" ").append(word);
            throw UsageError{std::move(message)};
        }
        outcome.options = std::move(options);
    } catch (const UsageError& error) {
        outcome.options.reset();
        outcome.exit_code = 2;
        outcome.standard_error = command_line_usage(program_name);
        outcome.standard_error.append(program_name).append(": error: ").append(error.message).append("\n");
    }
    return outcome;
}

void write_command_line_messages(const CommandLineOutcome& outcome) {
    write_standard_output(outcome.standard_output);
    write_standard_error(outcome.standard_error);
}

void apply_command_line(const CommandLineOptions& options, Config& config) {
    if (options.port != 0) config.set_port_for_this_run(options.port);
    if (!options.save_dir.empty()) config.set_save_dir(options.save_dir);
}

}  // namespace vyrel
