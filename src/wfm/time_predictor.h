#pragma once
// Second-order prediction of record times: each time is stored as the difference, in whole
// picoseconds, between its offset from the first record and the extrapolation of the two
// previous offsets. The predictor continues from the exact offsets, so that records at a
// constant rate have residual 0 from the third record on.

#include <cstdint>

namespace tessel {

// Seconds as whole picoseconds, truncated toward zero; values beyond the 64-bit range saturate
// and NaN counts as 0, so that no input is undefined.
std::int64_t truncated_picoseconds(double seconds);

class time_predictor {
public:
    struct step {
        std::int64_t residual; // picoseconds
        double reconstructed; // the time that the residual gives back with this prediction
    };

    // Starts over at the first record's time.
    void start(double origin);
    step next(double t);

    double origin() const { return origin_; }

private:
    double origin_ = 0.0;
    double previous_ = 0.0; // p: the previous record's offset from the origin
    double increment_ = 0.0; // q: the previous step of the offset
};

} // namespace tessel
