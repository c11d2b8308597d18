#include "connection/kelm_protocol.h"

#include "connection/printable_bytes.h"

#include <limits>

namespace tessel::kelm {

namespace {

// Keys must be in lower case here: parse_line lowers the keys it reads, and the lookups compare
// exactly.
const std::string encoding_key = "encoding";
const std::string id_key = "id";
const std::string error_text_key = "error-text";
const std::string continuation_token_key = "continuation-token";
const std::string continuation_offset_key = "continuation-offset";
const std::string acknowledge_token_key = "acknowledge-token";

// The failure of an "ERROR" line: the server's own text, or, when it gives none,
// a text that still tells the caller what happened (a failure is never blank).
std::runtime_error server_error(const parameter_map& parameters, const char* when)
{
    const std::string text = value_of(parameters, error_text_key);
    if (!text.empty()) return std::runtime_error(printable_bytes(text, longest_quote));
    return std::runtime_error(std::string("kelm_rconnection: the server reported an error ") + when +
                              " and gave no error-text");
}

std::runtime_error unexpected_status(const std::string& word)
{
    // The word has been through parse_line, so the message shows it in upper case whatever was
    // sent.
    return std::runtime_error("Unexpected server status: " + printable_bytes(word, longest_quote));
}

void put_continuation(parameter_map& parameters, const continuation_point& at)
{
    parameters[continuation_token_key] = at.token;
    parameters[continuation_offset_key] = std::to_string(at.offset);
}

} // namespace

not_a_chunk_header::not_a_chunk_header(std::string_view line)
    : std::runtime_error("a line that is no chunk header (no size, \"EOF\" or \"ERROR\"): " +
                         printable_bytes(line.substr(0, line.find_last_not_of("\r\n") + 1), longest_quote))
{}

bool is_stream_word(std::string_view word) { return word == "FILE" || word == "CURRENT" || word == "ACTUAL"; }

std::string value_of(const parameter_map& parameters, const std::string& key)
{
    const auto found = parameters.find(key);
    return found == parameters.end() ? std::string{} : found->second;
}

std::uint64_t leading_decimal(std::string_view text, std::size_t& digits)
{
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    digits = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, which could wrap. With value
        // 1844674407370955161, digit 5 gives exactly the maximum, while digit 6 exceeds the bound
        // and saturates. Once at the maximum, value stays there while digits goes on counting.
        value = value > (most - digit) / 10 ? most : value * 10 + digit;
        ++digits;
    }
    return value;
}

continuation_point parse_continuation(std::string_view text)
{
    continuation_point at;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        at.token = std::string(text.substr(0, colon));
        std::size_t digits = 0;
        // The digit count is ignored: "abc:120" resumes at 120, "abc:" at 0.
        at.offset = leading_decimal(text.substr(colon + 1), digits);
    }
    return at;
}

std::string request_line(std::string_view word, parameter_map parameters, const continuation_point* resume)
{
    // The map is this function's own copy, so a reconnect can pass the same parameters with a new
    // offset. Resuming at abc, 120 with format=kxt gives "CURRENT continuation-offset=120;
    // continuation-token=abc; format=kxt".
    if (resume) put_continuation(parameters, *resume);
    return format_line(word, parameters) + "\n";
}

std::string acknowledge_line(const std::string& token)
{
    // Unlike format_line, this keeps the '=' when the token is empty.
    return "ACKNOWLEDGE " + acknowledge_token_key + "=" + token + "\n";
}

stream_status parse_status(std::string_view line)
{
    parameter_map parameters;
    const std::string word = parse_line(line, parameters);
    if (word == error_word) throw server_error(parameters, "instead of a stream");
    if (!is_stream_word(word)) throw unexpected_status(word);

    stream_status status;
    const std::string encoding = value_of(parameters, encoding_key);
    // The encoding's value is compared case and all, and a status without one is refused too,
    // since empty is not "plain".
    if (encoding == chunked_encoding)
        status.chunked = true;
    else if (encoding != plain_encoding)
        throw std::runtime_error("Unknown encoding!");
    status.id = value_of(parameters, id_key);
    status.continuation_token = value_of(parameters, continuation_token_key);
    // Kept as text because the client compares it with its own offset written in decimal: a
    // missing offset or "0120" does not match 120.
    status.continuation_offset = value_of(parameters, continuation_offset_key);
    return status;
}

chunk_header parse_chunk_header(std::string_view line)
{
    parameter_map parameters;
    const std::string word = parse_line(line, parameters);
    chunk_header header;
    std::size_t digits = 0;
    const std::uint64_t size = leading_decimal(word, digits);
    if (digits == 0) {
        if (word == end_word) {
            header.end = true;
            return header;
        }
        if (word == error_word) throw server_error(parameters, "in place of a chunk");
        throw not_a_chunk_header(line);
    }
    if (size > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("kelm_rconnection: chunk size out of range: " + printable_bytes(word, longest_quote));
    header.size = static_cast<std::uint32_t>(size);
    if (const auto ack = parameters.find(acknowledge_token_key); ack != parameters.end())
        header.acknowledge_token = ack->second;
    if (const auto token = parameters.find(continuation_token_key); token != parameters.end())
        header.continuation_token = token->second;
    return header;
}

std::string status_line(std::string_view word, std::string_view encoding, const std::string& id,
                        const continuation_point* resumed)
{
    parameter_map parameters{{encoding_key, std::string(encoding)}, {id_key, id}};
    if (resumed) put_continuation(parameters, *resumed);
    return format_line(word, parameters) + "\n";
}

// With an empty text the line is "ERROR error-text", and server_error supplies the message on
// reading.
std::string error_line(const std::string& text) { return format_line(error_word, {{error_text_key, text}}) + "\n"; }

// The size must not exceed 4294967295, or parse_chunk_header refuses the line.
std::string chunk_header_line(std::uint64_t size, const std::optional<std::string>& acknowledge_token,
                              const std::optional<std::string>& continuation_token)
{
    parameter_map parameters;
    if (acknowledge_token) parameters[acknowledge_token_key] = *acknowledge_token;
    if (continuation_token) parameters[continuation_token_key] = *continuation_token;
    return format_line(std::to_string(size), parameters) + "\n";
}

// A chunked stream needs this line: the client takes a connection closed without it for a break.
std::string end_line() { return std::string(end_word) + "\n"; }

} // namespace tessel::kelm
