#include "job_survey.h"

#include "conversion_error.h"
#include "input_guard.h"
#include "point_source.h"

#include "base/utf8_path.h"

#include <filesystem>
#include <system_error>

namespace tervox_tools {

bool is_live(const std::string& uri) { return uri.rfind("kelm:", 0) == 0 || uri.rfind("dovy:", 0) == 0; }

bool can_be_read_twice(const std::string& uri)
{
    const std::string file = input_file_of(uri);
    std::error_code error;
    return !file.empty() && std::filesystem::is_regular_file(tessel::utf8_path_or_empty(file), error);
}

bool ends_after_failure(point_source& source)
{
    try {
        return source.read().count == 0;
    } catch (const stream_error&) {
        return false;
    }
}

std::optional<std::size_t> announced_jobs(const std::string& uri, bool keep_going)
{
    std::optional<point_source> opened;
    try {
        opened.emplace(uri, false, 1, stream_kind::one_job, ",");
    } catch (const stream_error&) {
        if (!keep_going) throw;
        return std::nullopt;
    }
    point_source& survey = *opened;
    // A damaged file reports each failure once and then reads on; the bound stops a
    // stream that keeps failing at one place. A failure that the end follows directly
    // is the cut of a recording cut short, which leaves the jobs known.
    for (int failures = 0;;) {
        try {
            if (survey.read().count == 0) break;
        } catch (const stream_error&) {
            if (keep_going && ++failures <= 8) continue;
            if (!keep_going && ends_after_failure(survey)) break;
            throw;
        }
    }
    return survey.other_job_names().size();
}

} // namespace tervox_tools
