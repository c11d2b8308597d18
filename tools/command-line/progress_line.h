#pragma once
// The progress line of long work, on stderr: the points or bytes so far, the rate,
// and, where the whole is known, the share done and the time left. It is redrawn in
// place (a carriage return, then the text padded over the last one) at most ten
// times a second, and ended with a line feed.
//
//   progress_choice progress;                      // --progress and the tool's --quiet
//   option_table options({..., progress_option(progress), ...});
//   progress_line line(progress.shown(), "tervox-info", progress_unit::bytes, file_size);
//   while (...) line.update(bytes_read);
//   line.finish();

#include "option_table.h"

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace tervox_tools {

enum class progress_unit { points, bytes };

// What the command line asked for: --progress forces the line, else --quiet turns
// it off, else it is shown when stderr is a terminal.
struct progress_choice {
    bool forced = false;
    bool quiet = false;

    bool shown() const;
};

// The option row of --progress. The tool's own --quiet sets choice.quiet.
option progress_option(progress_choice& choice);
inline constexpr char progress_help[] = "show the progress line on stderr even when it is not\na terminal";

// "1.23 M points, 2.05 M points/s, 45.0 %, 0:12 left": the rate once time has
// passed, the share and the time left when the total is known (not 0).
std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds, progress_unit unit);

class progress_line {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds interval{100};

    // A line that is not shown does nothing at all. total 0: not known.
    progress_line(bool shown, std::string tool, progress_unit unit, std::uint64_t total = 0);
    // For tests: the line goes to out, and time starts at start.
    progress_line(std::ostream& out, std::string tool, progress_unit unit, std::uint64_t total,
                  clock::time_point start);
    // Ends a line left unfinished (after a failure) so that a message starts on a line of its own.
    ~progress_line();
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    void set_total(std::uint64_t total) { total_ = total; }
    // The amount so far: drawn at the first update, then when an interval has passed since the last drawing.
    void update(std::uint64_t done)
    {
        if (out_) update(done, clock::now());
    }
    void update(std::uint64_t done, clock::time_point now);
    // Ends a drawn line, so that a message written to stderr now stands on a line of
    // its own; the next drawing starts on the line after it.
    void make_room_for_message();
    // Draws the last amount and ends the line; later updates draw nothing.
    void finish();
    void finish(clock::time_point now);

    std::uint64_t drawings() const { return drawings_; }

private:
    void draw(clock::time_point now);

    std::ostream* out_;
    std::string tool_;
    progress_unit unit_;
    std::uint64_t total_;
    clock::time_point start_;
    clock::time_point last_drawing_{};
    std::uint64_t done_ = 0;
    std::uint64_t drawn_done_ = 0;
    std::uint64_t drawings_ = 0;
    std::size_t drawn_length_ = 0;
};

} // namespace tervox_tools
