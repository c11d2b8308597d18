#include "stream_census.h"

#include "job_census.h"

#include "connection/create_rconnection.h"
#include "connection/uri.h"
#include "framing/decoder_qvsmarker.h"
#include "interface/stop_request.h"
#include "interface/stream_position_error.h"

#include "base/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tervox_info {

namespace {

// Failures kept with their messages; beyond them only counted.
constexpr std::size_t kept_failures = 100;
// Packets between two calls of on_progress.
constexpr std::uint64_t progress_every = 1024;

std::string message_of(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception.";
    }
}

// The failure being handled, with the library's message: a failure of the framing
// names the start of the last word taken, which a failure before the first word
// (a bad preamble) does not have.
read_failure current_failure(std::uint64_t bytes_read)
{
    return {message_of(tessel::current_failure_after(bytes_read)), bytes_read};
}

// The jobs as the decoder numbered them, each with its census.
class job_table {
public:
    job_census& of(std::uint16_t job)
    {
        while (jobs_.size() <= job) jobs_.push_back(std::make_unique<job_census>());
        return *jobs_[job];
    }

    // Every job that sent packets or was announced (a job may be announced and send nothing).
    std::vector<job_facts> facts(const tessel::decoder_qvsmarker& decoder) const
    {
        const auto& names = decoder.job_names();
        const std::size_t count = std::max(jobs_.size(), names.empty() ? 0 : std::size_t{names.rbegin()->first} + 1);
        std::vector<job_facts> all;
        for (std::size_t j = 0; j < count; ++j) {
            job_facts f = j < jobs_.size() ? jobs_[j]->facts() : job_census().facts();
            const auto job = static_cast<std::uint16_t>(j);
            if (auto it = names.find(job); it != names.end()) f.name = it->second;
            if (auto it = decoder.job_descriptions().find(job); it != decoder.job_descriptions().end())
                f.description = it->second;
            all.push_back(std::move(f));
        }
        return all;
    }

private:
    std::vector<std::unique_ptr<job_census>> jobs_;
};

} // namespace

const char* end_reason_name(end_reason reason)
{
    switch (reason) {
    case end_reason::interrupted:
        return "interrupted";
    case end_reason::failure:
        return "failure";
    default:
        return "end of input";
    }
}

std::optional<std::uint64_t> stream_file_size(const std::string& uri)
{
    const std::string_view scheme = tessel::uri_scheme(uri);
    if (scheme == "kelm" || scheme == "dovy") return std::nullopt;
    const std::string path = scheme == "file" ? uri.substr(5) : uri;
    std::error_code error;
    if (!std::filesystem::is_regular_file(tessel::utf8_path_or_empty(path), error)) return std::nullopt;
    const auto size = std::filesystem::file_size(tessel::utf8_path_or_empty(path), error);
    if (error) return std::nullopt;
    return size;
}

stream_census::stream_census(const std::string& uri) : uri_(uri)
{
    connection_ = std::shared_ptr<tessel::basic_rconnection>(tessel::create_rconnection(uri, std::string()));
    connection_->open();
}

stream_census::~stream_census() = default;

void stream_census::stop() { tessel::request_stop(*connection_, stop_requested_); }

stream_facts stream_census::read(const census_options& options)
{
    stream_facts facts;
    facts.uri = uri_;
    facts.size = stream_file_size(uri_);
    job_table jobs;
    // Every job is decoded; the first get reads the preamble.
    tessel::decoder_qvsmarker decoder(connection_, 0, std::vector<std::string>());
    tessel::packet_range packet;
    std::uint64_t packets = 0;
    // The byte of the failure before, when no packet came since.
    bool failed_before = false;
    std::uint64_t failed_at = 0;
    for (;;) {
        try {
            const std::uint16_t job = decoder.get(packet);
            if (decoder.end_reported()) break;
            jobs.of(job).take(packet.begin(), packet.end(), decoder.cut_by_end_of_input());
            failed_before = false;
            if (options.on_progress && ++packets % progress_every == 0) options.on_progress(decoder.position());
        } catch (...) {
            if (stop_requested_) break;
            const read_failure failure = current_failure(decoder.position());
            if (facts.failures.size() < kept_failures) facts.failures.push_back(failure);
            ++facts.failure_count;
            // A failure at the byte of the one before would come again for ever.
            if (!options.keep_going || (failed_before && failed_at == failure.bytes_read)) {
                facts.end = end_reason::failure;
                break;
            }
            failed_before = true;
            failed_at = failure.bytes_read;
        }
    }
    if (stop_requested_) facts.end = end_reason::interrupted;
    facts.bytes_read = decoder.position();
    // A packet that the end of the input cut, as the library's streams report it.
    if (const auto& cut = decoder.cut_at_end(); cut && decoder.end_reported() && !stop_requested_) {
        if (facts.failures.size() < kept_failures)
            facts.failures.push_back({message_of(tessel::cut_at_end_failure(*cut)), cut->end});
        ++facts.failure_count;
        facts.bytes_read = std::max(facts.bytes_read, cut->end);
    }
    facts.jobs = jobs.facts(decoder);
    if (options.on_progress) options.on_progress(facts.bytes_read);
    return facts;
}

} // namespace tervox_info
