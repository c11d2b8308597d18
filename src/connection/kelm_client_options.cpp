/*
 * Splits a kelm URI's parameters between client and server by their place in one table. The first
 * client_rows rows are read into kelm_client_options and erased from the caller's map, so that the
 * server's keys remain in it. The later rows supply the defaults for the request.
 */
#include "connection/kelm_client_options.h"

#include "connection/uri_parameters.h"

#include <iterator>

namespace tessel {

namespace {

// Order matters: a client row placed after the first client_rows would become a server default
// instead.
constexpr uri_parameter kelm_parameter_rows[] = {
    {"timeout", parameter_kind::seconds, "",
     "the seconds allowed for the connect, for the server's status line and for each wait for stream data; a wait "
     "that lasts longer fails with a message that names the server and the timeout. Without it every wait is "
     "unbounded. Kept by the client"},
    {"retries", parameter_kind::count, "6",
     "reconnects in a row without a stream byte after which a broken stream that carries resume tokens fails with "
     "the last error; `0` resumes nothing. Kept by the client",
     0, 1000000},
    {"retry-pause", parameter_kind::seconds, "1",
     "the pause before the first reconnect, doubled for each further one without progress, up to 30 s. Kept by the "
     "client"},
    {"format", parameter_kind::text, "kxt", "the stream's format, sent to the server"},
    {"encoding", parameter_kind::text, "chunked", "the stream's encoding (`chunked` or `plain`), sent to the server"},
};

// The rows that the client keeps; the others, and keys of no row, go to the server.
constexpr std::size_t client_rows = 3;

// The result of find is dereferenced unchecked, so name must be that of a declared row.
const uri_parameter& row(std::string_view name) { return *kelm_uri_parameters().find(name); }

kelm_client_options::duration seconds_value(std::string_view name, const std::string& value)
{
    return std::chrono::duration_cast<kelm_client_options::duration>(
        read_seconds(kelm_uri_parameters().component, row(name), value));
}

} // namespace

const uri_parameter_set& kelm_uri_parameters()
{
    static const uri_parameter_set set{"kelm_rconnection", kelm_parameter_rows, true};
    return set;
}

parameter_map server_parameter_defaults()
{
    parameter_map defaults;
    for (std::size_t i = client_rows; i < std::size(kelm_parameter_rows); ++i)
        defaults.emplace(kelm_parameter_rows[i].name, kelm_parameter_rows[i].default_value);
    return defaults;
}

kelm_client_options take_client_options(parameter_map& parameters)
{
    // An absent key keeps the member initialiser; the table's "6" and "1" are not read here, so
    // both places must change together.
    kelm_client_options options;
    for (std::size_t i = 0; i < client_rows; ++i) {
        const uri_parameter& p = kelm_parameter_rows[i];
        const auto found = parameters.find(std::string(p.name));
        if (found == parameters.end()) continue;
        // The last branch takes any client row but timeout and retries, so a fourth one needs its
        // own branch.
        if (p.name == "timeout")
            options.timeout = seconds_value(p.name, found->second);
        else if (p.name == "retries")
            options.retries = static_cast<std::uint32_t>(read_count(kelm_uri_parameters().component, p, found->second));
        else
            options.retry_pause = seconds_value(p.name, found->second);
        // Erased only after the value was read, since found points into the map; a value that is
        // refused throws first and leaves its key there.
        parameters.erase(found);
    }
    return options;
}

} // namespace tessel
