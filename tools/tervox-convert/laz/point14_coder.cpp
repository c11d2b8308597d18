/*
 * Codes LAS points of format 6 one after another, predicting their fields from earlier points,
 * mostly of the same scanner channel. add writes one symbol that tells what changed, switches
 * channel if needed, then codes the fields into separate layers, with code_gps_time handling the
 * time. A channel_context holds the models and predictions of a channel and is set up when the
 * channel first appears. A reader has to repeat the same updates, so predictions use values
 * already coded, and the order of symbols within a layer is fixed. finish ends the layers after
 * the last point.
 */
#include "point14_coder.h"

#include <cstring>

namespace tervox_convert::laz {

namespace {

// The layers, in the order of their sizes and bytes in a chunk.
enum layer : std::size_t {
    // Also carries the changes symbol and the channel step. A reader needs this layer first, as it
    // tells whether the scan angle, point source and time layers hold anything for the point.
    returns_xy_layer,
    z_layer,
    classification_layer,
    flags_layer,
    intensity_layer,
    scan_angle_layer,
    user_data_layer,
    point_source_layer,
    gps_time_layer,
};

// Contexts of the x and y differences by (number of returns, return number).
constexpr std::uint8_t return_map[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// Contexts of the z prediction: how far the return is from the last of its shot.
constexpr std::uint8_t return_level[16][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7}, {1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7},
    {2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7}, {3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7, 7},
    {4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7, 7}, {5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 7},
    {6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7, 7}, {7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7},
    {7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7}, {7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6},
    {7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5}, {7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4},
    {7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3}, {7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2},
    {7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0, 1}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 6, 5, 4, 3, 2, 1, 0},
};

// GPS time differences are predicted as a multiple of the last difference: 1 to 499
// and -1 to -9 have symbols of their own, 500 and -10 stand for larger ones, then
// the symbols that start a new time sequence or switch to one of the other three.
constexpr std::int32_t multi_max = 500;
constexpr std::int32_t multi_min = -10;
// The range spans 510, so symbols 0 to 500 are the multiples 0 to 500, 501 to 509 are -1 to -9,
// 510 is -10, 511 starts a sequence and 512 to 514 switch: 515 symbols.
constexpr std::uint32_t multi_new_sequence = multi_max - multi_min + 1;
constexpr std::uint32_t multi_symbols = multi_max - multi_min + 5;

template <class Number>
Number little_endian(const std::uint8_t* at)
{
    std::make_unsigned_t<Number> bits = 0;
    // The byte is widened before the shift; left as an int, a shift by 32 or more for a 64-bit
    // number would be undefined.
    for (std::size_t i = 0; i < sizeof bits; ++i)
        bits = static_cast<decltype(bits)>(bits | static_cast<decltype(bits)>(at[i]) << (8 * i));
    return static_cast<Number>(bits);
}

std::int32_t wrapping_difference(std::int32_t a, std::int32_t b)
{
    // Unsigned, because coordinates far apart can overflow and signed overflow is undefined. The
    // result wraps modulo 2^32, as the 32-bit correctors of integer_coder do.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t wrapping_product(std::int32_t a, std::int32_t b)
{
    // A multiple of 500 on a difference of 10000000 gives 5000000000, which wraps to 705032704.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

bool fits_32_bits(std::int64_t value) { return value == static_cast<std::int32_t>(value); }

// The median of the last five values added (all zeros to begin with).
class streaming_median {
public:
    std::int32_t get() const { return v_[2]; }
    void add(std::int32_t x)
    {
        // v_ stays sorted. To make room, the largest value is dropped while rising_ is set and the
        // smallest while it is not, whatever their age; the flag flips when the new value does not
        // lie on the side that was being favoured. From all zeros, adding 5, 7 and 6 gives
        // {0,0,0,0,5}, {0,0,0,5,7} and {0,0,5,6,7}, so the median is 0, 0, then 5. A reader must
        // drop the same values, so a true sliding median would not do.
        if (rising_) {
            if (x < v_[2]) {
                v_[4] = v_[3];
                v_[3] = v_[2];
                if (x < v_[0]) {
                    v_[2] = v_[1];
                    v_[1] = v_[0];
                    v_[0] = x;
                } else if (x < v_[1]) {
                    v_[2] = v_[1];
                    v_[1] = x;
                } else {
                    v_[2] = x;
                }
            } else {
                if (x < v_[3]) {
                    v_[4] = v_[3];
                    v_[3] = x;
                } else {
                    v_[4] = x;
                }
                rising_ = false;
            }
        } else if (v_[2] < x) {
            v_[0] = v_[1];
            v_[1] = v_[2];
            if (v_[4] < x) {
                v_[2] = v_[3];
                v_[3] = v_[4];
                v_[4] = x;
            } else if (v_[3] < x) {
                v_[2] = v_[3];
                v_[3] = x;
            } else {
                v_[2] = x;
            }
        } else {
            if (v_[1] < x) {
                v_[0] = v_[1];
                v_[1] = x;
            } else {
                v_[0] = x;
            }
            rising_ = true;
        }
    }

private:
    std::int32_t v_[5] = {0, 0, 0, 0, 0};
    bool rising_ = true;
};

template <std::size_t N>
std::array<symbol_model, N> models_of(std::uint32_t symbols)
{
    std::array<symbol_model, N> models;
    models.fill(symbol_model(symbols));
    return models;
}

} // namespace

point14 point14::from(const std::uint8_t* r)
{
    point14 p;
    p.x = little_endian<std::int32_t>(r);
    p.y = little_endian<std::int32_t>(r + 4);
    p.z = little_endian<std::int32_t>(r + 8);
    p.intensity = little_endian<std::uint16_t>(r + 12);
    p.return_number = r[14] & 15u;
    p.returns = r[14] >> 4;
    // Bits 0 to 3 stay, bits 6 and 7 move down to 4 and 5 over the channel's two bits. The result
    // is below 64, one value for each flags model: 0xD1 gives flags 49 and channel 1.
    p.flags = (r[15] & 15u) | ((r[15] >> 6) & 1u) << 4 | (r[15] >> 7) << 5;
    p.channel = (r[15] >> 4) & 3u;
    p.classification = r[16];
    p.user_data = r[17];
    p.scan_angle = little_endian<std::int16_t>(r + 18);
    p.point_source = little_endian<std::uint16_t>(r + 20);
    p.gps_time = little_endian<std::uint64_t>(r + 22);
    return p;
}

// What is kept for one scanner channel: its last point, the predictions made from
// the points before, and its models.
struct point14_coder::channel_context {
    point14 last;
    bool last_gps_time_changed = false;

    std::array<symbol_model, 8> changes = models_of<8>(128);
    symbol_model channel_step{3};
    std::array<symbol_model, 16> returns = models_of<16>(16);
    std::array<symbol_model, 16> return_number = models_of<16>(16);
    symbol_model return_step{13}; // a return number that moved by more than one, the time unchanged
    // The context counts match the largest index add forms: 1 for dx, 20 + 1 for dy and 18 + 1 for
    // z.
    integer_coder dx{32, 2}, dy{32, 22}, z{32, 20};
    // return_map goes up to 5 and the lowest bit is the time change, so the index ends at 11.
    std::array<streaming_median, 12> x_median, y_median;
    std::array<std::int32_t, 8> last_z;

    std::array<symbol_model, 64> classification = models_of<64>(256);
    std::array<symbol_model, 64> flags = models_of<64>(64);
    std::array<symbol_model, 64> user_data = models_of<64>(256);
    integer_coder intensity{16, 4};
    std::array<std::uint16_t, 8> last_intensity;
    integer_coder scan_angle{16, 2};
    integer_coder point_source{16, 1};

    // Up to four interleaved sequences of GPS times, each with its last time and difference.
    symbol_model gps_multi{multi_symbols};
    // Used while a sequence has no difference yet: 0 codes a difference, 1 starts a sequence, 2 to
    // 4 switch to another.
    symbol_model gps_first_difference{5};
    integer_coder gps{32, 9};
    std::array<std::uint64_t, 4> last_gps{};
    std::array<std::int32_t, 4> last_gps_difference{};
    std::array<std::int32_t, 4> extreme_multi{};
    unsigned gps_sequence = 0, gps_newest = 0;

    explicit channel_context(const point14& from) : last(from)
    {
        // last_z and last_intensity have no initial value of their own, so they are filled here
        // before add predicts from them. The time goes into sequence 0, the one in use at first.
        last_z.fill(from.z);
        last_intensity.fill(from.intensity);
        last_gps[0] = from.gps_time;
    }
};

point14_coder::point14_coder(const point14& first) : current_(first.channel)
{
    channels_[current_] = std::make_unique<channel_context>(first);
}

// Defined after channel_context, because deleting the contexts needs the complete type.
point14_coder::~point14_coder() = default;

point14_coder::channel_context& point14_coder::start_channel(unsigned channel, const point14& from)
{
    channels_[channel] = std::make_unique<channel_context>(from);
    return *channels_[channel];
}

unsigned point14_coder::add(const point14& p)
{
    // Stays valid through a channel switch: start_channel fills an empty slot and leaves this
    // context alone. The constructor has set up the first channel, so there is a context here from
    // the first call on.
    channel_context& before = *channels_[current_];
    // The last point's place in its shot (single, first, last, inner) and whether its time changed.
    const unsigned last_place = (before.last.return_number == 1 ? 1u : 0u) +
                                (before.last.return_number >= before.last.returns ? 2u : 0u) +
                                (before.last_gps_time_changed ? 4u : 0u);
    const unsigned channel = p.channel;
    // A channel not met yet is compared with the last point of the current one, the same point
    // start_channel copies into it below.
    const point14& last = channels_[channel] ? channels_[channel]->last : before.last;

    const bool point_source_changed = p.point_source != last.point_source;
    const bool gps_time_changed = p.gps_time != last.gps_time;
    const bool scan_angle_changed = p.scan_angle != last.scan_angle;
    const unsigned last_n = last.returns, last_r = last.return_number;
    const unsigned n = p.returns, r = p.return_number;

    unsigned changes = (channel != current_ ? 1u << 6 : 0u) | (point_source_changed ? 1u << 5 : 0u) |
                       (gps_time_changed ? 1u << 4 : 0u) | (scan_angle_changed ? 1u << 3 : 0u) |
                       (n != last_n ? 1u << 2 : 0u);
    // The low two bits are 0 for the same return number, 1 for one up, 2 for one down and 3 for
    // the rest, modulo 16, so 15 to 0 counts as one up.
    if (r != last_r) changes |= r == ((last_r + 1) & 15) ? 1u : r == ((last_r + 15) & 15) ? 2u : 3u;
    arithmetic_encoder& xy = layers_[returns_xy_layer];
    xy.encode_symbol(before.changes[last_place], changes);

    // Stays 0 for a point that remains in its channel, whichever that is; a switch hands on the
    // new channel's number.
    unsigned next_context = 0;
    if (channel != current_) {
        // The channel differs here, so the step is 0, 1 or 2 and three symbols are enough: 3 to 0
        // gives 0, and 0 to 3 gives 2.
        xy.encode_symbol(before.channel_step, (channel + 4 - current_ - 1) & 3);
        if (!channels_[channel]) start_channel(channel, before.last);
        current_ = channel;
        next_context = channel;
    }
    channel_context& c = *channels_[current_];

    if (n != last_n) xy.encode_symbol(c.returns[last_n], n);
    // Steps of 0, 1 and -1 are already told by the changes symbol. That leaves 2 to 14 modulo 16,
    // coded as 0 to 12: from 5 to 2 is 2 + 16 - 5 - 2 = 11.
    if ((changes & 3) == 3) {
        if (gps_time_changed)
            xy.encode_symbol(c.return_number[last_r], r);
        else
            xy.encode_symbol(c.return_step, r > last_r ? r - last_r - 2 : r + 16 - last_r - 2);
    }

    const unsigned xy_context = (return_map[n][r] << 1) | (gps_time_changed ? 1u : 0u);
    const unsigned single = n == 1 ? 1u : 0u;
    const std::int32_t dx = wrapping_difference(p.x, c.last.x);
    c.dx.compress(xy, c.x_median[xy_context].get(), dx, single);
    // Added after coding, since a reader knows this difference only once it has decoded it with
    // the old median.
    c.x_median[xy_context].add(dx);
    const unsigned kx = c.dx.k();
    const std::int32_t dy = wrapping_difference(p.y, c.last.y);
    // A large x step suggests a large y step, so k picks the context in pairs: k = 7 gives 6, or 7
    // for a single return. From 20 up they share one.
    c.dy.compress(xy, c.y_median[xy_context].get(), dy, single + (kx < 20 ? kx & ~1u : 20u));
    c.y_median[xy_context].add(dy);

    const unsigned kxy = (c.dx.k() + c.dy.k()) / 2;
    const unsigned level = return_level[n][r];
    // Predicted from the last z at the same return level, not from the last point, so that ground
    // and canopy returns of a shot do not disturb each other.
    c.z.compress(layers_[z_layer], c.last_z[level], p.z, single + (kxy < 18 ? kxy & ~1u : 18u));
    c.last_z[level] = p.z;

    const unsigned place = (r == 1 ? 1u : 0u) + (r >= n ? 2u : 0u);
    // Five bits of the old class and a bit for single returns make 64 contexts; class 37 shares
    // those of class 5, at 10 and 11.
    layers_[classification_layer].encode_symbol(
        c.classification[((c.last.classification & 0x1F) << 1) + (place == 3 ? 1u : 0u)], p.classification);
    layers_[flags_layer].encode_symbol(c.flags[c.last.flags], p.flags);

    const unsigned intensity_context = (place << 1) | (gps_time_changed ? 1u : 0u);
    c.intensity.compress(layers_[intensity_layer], c.last_intensity[intensity_context], p.intensity, place);
    c.last_intensity[intensity_context] = p.intensity;

    // Nothing is written for an unchanged angle, as the changes symbol has told the reader. The
    // point source and the time work the same way.
    if (scan_angle_changed)
        c.scan_angle.compress(layers_[scan_angle_layer], c.last.scan_angle, p.scan_angle, gps_time_changed ? 1 : 0);
    layers_[user_data_layer].encode_symbol(c.user_data[c.last.user_data / 4], p.user_data);
    if (point_source_changed)
        c.point_source.compress(layers_[point_source_layer], c.last.point_source, p.point_source, 0);
    if (gps_time_changed) code_gps_time(c, p.gps_time);

    // Stored last, because the predictions above still read the old point; last may refer to this
    // very object.
    c.last = p;
    c.last_gps_time_changed = gps_time_changed;
    return next_context;
}

void point14_coder::code_gps_time(channel_context& c, std::uint64_t t)
{
    arithmetic_encoder& out = layers_[gps_time_layer];
    // Runs at most twice: a switch goes to a sequence whose difference fits 32 bits, and the
    // second pass codes the time there.
    for (;;) {
        const bool first_difference = c.last_gps_difference[c.gps_sequence] == 0;
        symbol_model& choice = first_difference ? c.gps_first_difference : c.gps_multi;
        // In LAS the time is a double. Its raw 64 bits are subtracted as integers, which loses
        // nothing.
        const std::int64_t difference = static_cast<std::int64_t>(t - c.last_gps[c.gps_sequence]);
        if (!fits_32_bits(difference)) {
            // Another sequence whose last time is near, or a new sequence in the oldest place.
            unsigned other = 1;
            while (other < 4 && !fits_32_bits(static_cast<std::int64_t>(t - c.last_gps[(c.gps_sequence + other) & 3])))
                ++other;
            if (other < 4) {
                out.encode_symbol(choice, first_difference ? other + 1 : multi_new_sequence + other);
                c.gps_sequence = (c.gps_sequence + other) & 3;
                continue;
            }
            out.encode_symbol(choice, first_difference ? 1 : multi_new_sequence);
            // The upper half is predicted from the sequence still in use, so this comes before
            // gps_sequence moves; the lower half goes raw.
            c.gps.compress(out, static_cast<std::int32_t>(c.last_gps[c.gps_sequence] >> 32),
                           static_cast<std::int32_t>(t >> 32), 8);
            out.write_int(static_cast<std::uint32_t>(t));
            // New sequences take the four places in turn, overwriting the one started longest ago.
            // The zero difference below makes the next time there a first difference.
            c.gps_newest = (c.gps_newest + 1) & 3;
            c.gps_sequence = c.gps_newest;
            c.last_gps_difference[c.gps_sequence] = 0;
            c.extreme_multi[c.gps_sequence] = 0;
            c.last_gps[c.gps_sequence] = t;
            return;
        }
        const auto d = static_cast<std::int32_t>(difference);
        std::int32_t& last_difference = c.last_gps_difference[c.gps_sequence];
        std::int32_t& extremes = c.extreme_multi[c.gps_sequence];
        if (first_difference) {
            out.encode_symbol(choice, 0);
            c.gps.compress(out, 0, d, 0);
            last_difference = d;
            extremes = 0;
        } else {
            // A multiple far outside the symbols' range stands for the largest one.
            float ratio = static_cast<float>(d) / static_cast<float>(last_difference);
            // The clamp keeps the conversion to an integer defined, and 1e6 is still far beyond
            // 500 and -10, so the choice of symbol is not affected.
            ratio = ratio > 1e6f ? 1e6f : ratio < -1e6f ? -1e6f : ratio;
            // Rounds halves away from zero. With a last difference of 100, d = 260 gives 2.6 and
            // so multiple 3: symbol 3, prediction 300, corrector -40. The last difference stays
            // 100.
            const auto multi = static_cast<std::int32_t>(ratio >= 0 ? ratio + 0.5f : ratio - 0.5f);
            // A multiple at the ends of the range, or 0, long repeated: the difference has changed.
            auto extreme = [&] {
                // The fourth such multiple replaces the difference. A multiple of 1 clears the
                // count; the other ordinary ones leave it as it is, so the four need not be
                // consecutive.
                if (++extremes > 3) {
                    last_difference = d;
                    extremes = 0;
                }
            };
            if (multi == 1) {
                out.encode_symbol(choice, 1);
                c.gps.compress(out, last_difference, d, 1);
                extremes = 0;
            } else if (multi > 0 && multi < multi_max) {
                out.encode_symbol(choice, static_cast<std::uint32_t>(multi));
                c.gps.compress(out, wrapping_product(multi, last_difference), d, multi < 10 ? 2 : 3);
            } else if (multi >= multi_max) {
                out.encode_symbol(choice, multi_max);
                c.gps.compress(out, wrapping_product(multi_max, last_difference), d, 4);
                extreme();
            } else if (multi < 0 && multi > multi_min) {
                // The multiple -3 becomes symbol 503, right above the positive ones.
                out.encode_symbol(choice, static_cast<std::uint32_t>(multi_max - multi));
                c.gps.compress(out, wrapping_product(multi, last_difference), d, 5);
            } else if (multi < 0) {
                out.encode_symbol(choice, static_cast<std::uint32_t>(multi_max - multi_min));
                c.gps.compress(out, wrapping_product(multi_min, last_difference), d, 6);
                extreme();
            } else {
                out.encode_symbol(choice, 0);
                c.gps.compress(out, 0, d, 7);
                extreme();
            }
        }
        c.last_gps[c.gps_sequence] = t;
        return;
    }
}

void point14_coder::finish()
{
    // Needed once, after the last add and before the sizes or bytes of the layers are used.
    for (arithmetic_encoder& layer : layers_) layer.finish();
}

} // namespace tervox_convert::laz
