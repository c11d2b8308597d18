#pragma once
// A kelm_server on its own thread, serving until it stops by itself (its
// client or time limit) or the object goes.

#include "kelm_server.h"

#include <string>
#include <string_view>
#include <thread>

namespace tervox_test {

class server_thread {
public:
    explicit server_thread(tervox_tools::kelm_server_options options) : server_(std::move(options))
    {
        thread_ = std::thread([this] { server_.run(); });
    }
    ~server_thread()
    {
        server_.stop();
        join();
    }
    server_thread(const server_thread&) = delete;
    server_thread& operator=(const server_thread&) = delete;

    std::string uri(std::string_view rest) const { return "kelm://" + server_.where() + std::string(rest); }
    tervox_tools::kelm_server& server() { return server_; }
    void join()
    {
        if (thread_.joinable()) thread_.join();
    }

private:
    tervox_tools::kelm_server server_;
    std::thread thread_;
};

} // namespace tervox_test
