// The clock of a run and its one-line progress display on the terminal.
#ifndef VARNEL_EIGS_PROGRESS_HPP
#define VARNEL_EIGS_PROGRESS_HPP

#include <chrono>
#include <cstdio>
#include <string>

#include <unistd.h>

#include <varnel/iteration.hpp>

namespace varnel_eigs {

using clock_type = std::chrono::steady_clock;

/// Seconds from start to now.  O(1); throws nothing.
inline double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

/// A one-line progress display on standard error, shown only where it
/// reaches a terminal (by default: where standard error is one), once the
/// run has lasted half a second, refreshed at most five times a second.
/// Every line starts with the program's name.  Throws nothing.
class progress_display {
public:
    explicit progress_display(clock_type::time_point start, const char* program = "varnel-eigs",
                              bool on_terminal = isatty(STDERR_FILENO) == 1)
        : enabled(on_terminal), program(program), start(start), next(start + first_delay)
    {
    }

    /// True when a line should be shown now (and then not again for a
    /// fifth of a second).  One clock read.
    bool due()
    {
        if (!enabled)
            return false;
        const auto now = clock_type::now();
        if (now < next)
            return false;
        next = now + refresh_delay;
        return true;
    }

    /// Replaces the line by text and the seconds since the start.
    void show(const std::string& text)
    {
        if (!enabled)
            return;
        std::fprintf(stderr, "\r\033[K%s: %s, %.1f s", program, text.c_str(),
                     seconds_since(start));
        std::fflush(stderr);
        shown = true;
    }

    /// Removes the line, if one is shown, so that messages start on a clean
    /// line.
    void clear()
    {
        if (shown)
            std::fprintf(stderr, "\r\033[K");
        shown = false;
    }

private:
    static constexpr std::chrono::milliseconds first_delay{500};
    static constexpr std::chrono::milliseconds refresh_delay{200};
    bool enabled;
    bool shown = false;
    const char* program;
    clock_type::time_point start;
    clock_type::time_point next;
};

/// A control's progress callback that shows the steps and the wanted
/// eigenvalues converged on display, and never ends the run (so that every
/// process of a distributed run decides alike whether it shows or not).
/// The display must outlive the control.
inline auto show_steps(progress_display& display)
{
    return [&display](const varnel::run_progress& p) {
        if (display.due())
            display.show(std::to_string(p.steps) + " steps, " + std::to_string(p.converged) + "/"
                         + std::to_string(p.wanted) + " converged");
        return true;
    };
}

} // namespace varnel_eigs

#endif
