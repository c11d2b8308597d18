#pragma once
// The parameters of a kelm URI that the client keeps for itself: how long a
// wait may last and how a broken stream is resumed. They mean nothing to the
// server and are not sent to it.

#include "connection/kelm_line.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace tessel {

struct uri_parameter_set;

// The parameters that a kelm URI declares: the client's own (timeout, retries,
// retry-pause) and the ones it sends with defaults (format, encoding). Keys of no
// row go to the server as they are.
const uri_parameter_set& kelm_uri_parameters();

struct kelm_client_options {
    using duration = std::chrono::steady_clock::duration;

    // "timeout=S": the seconds allowed for the connect, for the status line,
    // and for each wait for stream bytes. Absent: every wait is unbounded.
    std::optional<duration> timeout;
    // "retries=N": reconnects in a row that bring no stream byte, after which
    // a broken stream fails with the last error; 0: a break is not resumed.
    std::uint32_t retries = 6;
    // "retry-pause=S": the pause before the first reconnect; each further one
    // without progress doubles it, up to longest_retry_pause.
    duration retry_pause = std::chrono::seconds(1);

    static constexpr duration longest_retry_pause = std::chrono::seconds(30);
};

// Takes the client's own keys out of parameters and returns their values (the
// defaults for keys that are absent). Fails with the message of uri_parameters.h,
// naming the key and the value, when a value is out of its row's range.
kelm_client_options take_client_options(parameter_map& parameters);

// What the client sends unless the URI says otherwise: "format=kxt; encoding=chunked".
parameter_map server_parameter_defaults();

} // namespace tessel
