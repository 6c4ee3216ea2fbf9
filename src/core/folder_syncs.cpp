#include "core/folder_syncs.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "platform/files.hpp"

namespace vyrel {

boost::asio::awaitable<std::error_code> FolderSyncs::sync(std::filesystem::path folder) {
    Folder& state = folders_[folder];
    const std::uint64_t ticket = ++state.asked;
    while (state.covered < ticket) {
        if (state.running) {
            // The sync under way may have started before this call: wait for it, then look again.
            auto woken = std::make_shared<boost::asio::steady_timer>(
                co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
            state.waiting.push_back(woken);
            co_await woken->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            continue;
        }
        state.running = true;
        const std::uint64_t covers = state.asked;
        const std::error_code ec = co_await IoThreads::instance().run(state.lane, [&folder] {
            std::error_code error;
            platform::sync_folder(folder, error);
            return error;
        });
        state.running = false;
        state.covered = covers;
        state.last_error = ec;
        for (const auto& waiter : std::exchange(state.waiting, {})) waiter->cancel();
    }
    co_return state.last_error;
}

}  // namespace vyrel
