#pragma once
// The lines of the kelm protocol as both ends write and read them: the client
// (kelm_rconnection) and the project's own server (tervox-serve). Pure functions of
// text, so that each line is tested without a socket.
//
//   client → server   FILE|CURRENT|ACTUAL key=value; ...       the request
//   server → client   FILE|CURRENT|ACTUAL encoding=...; id=...  the status
//                     ERROR error-text=...                      a refusal or failure
//   chunked encoding  <size>[; acknowledge-token=..][; continuation-token=..]
//                     then <size> stream bytes; "EOF" ends the stream
//   client → server   ACKNOWLEDGE acknowledge-token=...         while chunks arrive

#include "connection/kelm_line.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tessel::kelm {

// The words of requests and statuses; the status repeats the request's word.
bool is_stream_word(std::string_view word);
inline constexpr std::string_view error_word = "ERROR";
inline constexpr std::string_view end_word = "EOF";
inline constexpr std::string_view chunked_encoding = "chunked";
inline constexpr std::string_view plain_encoding = "plain";

// A parameter's value, or empty when the line has none.
std::string value_of(const parameter_map& parameters, const std::string& key);

// The decimal number at the start of text; digits is the number of digits read
// (0 when text does not begin with one). Saturates instead of wrapping.
std::uint64_t leading_decimal(std::string_view text, std::size_t& digits);

// Where a stream resumes: the token of a chunk and the bytes taken since it.
struct continuation_point {
    std::string token;
    std::uint64_t offset = 0;
};
// "token:offset" as a caller hands it over; no colon gives an empty token.
continuation_point parse_continuation(std::string_view text);

// The request line (with its line feed), asking to resume at `resume` when given.
std::string request_line(std::string_view word, parameter_map parameters, const continuation_point* resume);

// The line that acknowledges the chunk that carried the token.
std::string acknowledge_line(const std::string& token);

// What a status line tells the client.
struct stream_status {
    bool chunked = false;
    std::string id;
    std::string continuation_token;
    std::string continuation_offset;
};
// Reads a status line; throws the server's error text, or the failure of a line
// that is not a status or names an unknown encoding.
stream_status parse_status(std::string_view line);

// What a chunk header tells the client: a chunk of `size` bytes follows, or
// the stream ended.
struct chunk_header {
    bool end = false;
    std::uint32_t size = 0;
    std::optional<std::string> acknowledge_token;
    std::optional<std::string> continuation_token;
};
// A line where a chunk header belongs that is none: it begins with no size, and
// its word is neither "EOF" nor "ERROR". The text quotes the line, escaped.
class not_a_chunk_header : public std::runtime_error {
public:
    explicit not_a_chunk_header(std::string_view line);
};

// Reads a chunk header line; throws for an error line, a line that is no header
// (not_a_chunk_header) and a size beyond 32 bits.
chunk_header parse_chunk_header(std::string_view line);

// The server's lines, each with its line feed.
std::string status_line(std::string_view word, std::string_view encoding, const std::string& id,
                        const continuation_point* resumed);
std::string error_line(const std::string& text);
std::string chunk_header_line(std::uint64_t size, const std::optional<std::string>& acknowledge_token,
                              const std::optional<std::string>& continuation_token);
std::string end_line();

} // namespace tessel::kelm
