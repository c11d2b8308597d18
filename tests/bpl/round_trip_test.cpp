// Random fields at random alignments, with seeks back and overwrites, through buffers of
// several sizes, against a plain model of the file's bits; then read back with the get side.

#include "bpl/bstream.h"
#include "bpl/float_bits.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace bpl;

namespace {

// The bits of a file as the writes should leave them.
struct bit_model {
    std::vector<bool> bits;

    // Bit k of value goes to file bit at + k, lowest first. Only width bits change, so an
    // overwrite keeps its neighbours: put(3, 5, 3) sets bits 3 and 5 and clears bit 4. A write
    // past the end grows the model.
    void put(std::int64_t at, std::uint64_t value, unsigned width)
    {
        const auto end = static_cast<std::size_t>(at) + width;
        if (bits.size() < end) bits.resize(end, false);
        for (unsigned k = 0; k < width; ++k) bits[static_cast<std::size_t>(at) + k] = (value >> k) & 1;
    }
    // The range must lie within the bits written so far, since the vector is indexed without a
    // check.
    std::uint64_t get(std::int64_t at, unsigned width) const
    {
        std::uint64_t value = 0;
        for (unsigned k = 0; k < width; ++k)
            if (bits[static_cast<std::size_t>(at) + k]) value |= std::uint64_t{1} << k;
        return value;
    }
};

std::uint64_t random_value(std::mt19937_64& random, unsigned width)
{
    const std::uint64_t v = random();
    // Width 64 is handled apart because shifting a 64-bit number by 64 is undefined.
    return width == 64 ? v : v & ((std::uint64_t{1} << width) - 1);
}

// The file holds whole bytes, so 13 model bits need 2 bytes, and model bit 10 is bit 2 of byte 1.
// The padding after the last model bit is not compared. A failed ASSERT leaves only this helper,
// not the calling test.
void check_file_matches(const std::string& path, const bit_model& model)
{
    const std::string file = tervox_test::read_file(path);
    ASSERT_EQ(file.size(), (model.bits.size() + 7) / 8);
    for (std::size_t k = 0; k < model.bits.size(); ++k)
        ASSERT_EQ(((static_cast<unsigned char>(file[k / 8]) >> (k % 8)) & 1) != 0, model.bits[k]) << "bit " << k;
}

// The parameter is the buffer size in bytes. For 512 the test never calls pubsetbuf, and the
// stream keeps the buffer it has by itself.
class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

} // namespace

TEST_P(RoundTrip, RandomFieldsSeeksAndOverwrites)
{
    const std::size_t buffer_bytes = GetParam();
    tervox_test::temp_dir dir;
    const std::string path = dir.file("fields.bin");
    // The seed depends on the buffer size, so each case has its own sequence and repeats it on
    // every run.
    std::mt19937_64 random(buffer_bytes * 1000 + 17);

    for (int round = 0; round < 4; ++round) {
        bit_model model;
        // Declared outside the writer's block because the writer and then the reader use it, and
        // it must outlive both.
        std::vector<unsigned char> user_buffer(buffer_bytes);
        {
            ofbstream out;
            if (buffer_bytes != 512) out.rdbuf()->pubsetbuf(user_buffer.data(), user_buffer.size());
            out.open(path);
            ASSERT_TRUE(out.good());
            std::int64_t at = 0;
            for (int i = 0; i < 3000; ++i) {
                // About one step in 40 seeks. The check for an empty model also keeps the modulo
                // below from dividing by 0.
                if (random() % 40 == 0 && !model.bits.empty()) {
                    // Back (or forward) to a random earlier bit, by either kind of seek.
                    const auto target = static_cast<std::int64_t>(random() % model.bits.size());
                    if (random() % 2) {
                        // The whole distance goes into the bit offset, which may therefore be far
                        // larger than 7.
                        out.seekp(0, target, std::ios_base::beg);
                    } else {
                        // Byte and bit differences are taken separately and may differ in sign.
                        // From bit 21 (byte 2, bit 5) to bit 14 (byte 1, bit 6) the offsets are -1
                        // byte and +1 bit, together -7 bits.
                        out.seekp(bit_position::from_bits(target).byte - bit_position::from_bits(at).byte,
                                  static_cast<std::int64_t>(bit_position::from_bits(target).bit) -
                                      static_cast<std::int64_t>(bit_position::from_bits(at).bit),
                                  std::ios_base::cur);
                    }
                    at = target;
                }
                const unsigned width = 1 + static_cast<unsigned>(random() % 64);
                const std::uint64_t value = random_value(random, width);
                out << bits(value, width);
                model.put(at, value, width);
                at += width;
                // The position is asked for only now and then, so that long runs of writes also go
                // without a tellp between them.
                if (random() % 100 == 0) {
                    ASSERT_EQ(out.tellp(), bit_position::from_bits(at));
                }
            }
            ASSERT_TRUE(out.good());
            // Closing writes out what is still buffered, so the state is tested once more
            // afterwards, and the file is compared only then.
            out.close();
            ASSERT_TRUE(out.good());
        }
        check_file_matches(path, model);

        // Read back at random places with a buffer of the same size.
        ifbstream in;
        if (buffer_bytes != 512) in.rdbuf()->pubsetbuf(user_buffer.data(), user_buffer.size());
        in.open(path);
        ASSERT_TRUE(in.good());
        const auto total = static_cast<std::int64_t>(model.bits.size());
        std::int64_t at = 0;
        for (int i = 0; i < 2000; ++i) {
            if (random() % 20 == 0) {
                at = static_cast<std::int64_t>(random() % model.bits.size());
                in.seekg(0, at, std::ios_base::beg);
            }
            const unsigned width = 1 + static_cast<unsigned>(random() % 64);
            // A field that would cross the end of the model is not read. The reader starts over at
            // bit 0, so the stream stays good throughout the loop.
            if (at + width > total) {
                at = 0;
                in.seekg(0, 0, std::ios_base::beg);
                continue;
            }
            ASSERT_EQ(in.read_unsigned(width), model.get(at, width)) << "at bit " << at << " width " << width;
            at += width;
        }
        ASSERT_TRUE(in.good());
        // Past the end: fewer bits than asked for.
        in.seekg(0, total - 3, std::ios_base::beg);
        unsigned char tail[2] = {};
        // At most 3 data bits and 7 padding bits are left, so a request for 12 must fall short in
        // every round.
        in.read(bit_pointer(tail), 12);
        EXPECT_TRUE(in.fail());
        // Padding bits count as read. With total = 13 the file has 16 bits, the read starts at bit
        // 10, and gcount is 6.
        EXPECT_EQ(in.gcount(), (total + 7) / 8 * 8 - (total - 3));
    }
}

// Buffers of 1 and 3 bytes are smaller than the widest field, so one field can span several
// refills; 8 bytes is exactly the widest field.
INSTANTIATE_TEST_SUITE_P(BufferSizes, RoundTrip, ::testing::Values(1, 3, 8, 512));

TEST(RoundTripCodes, FloatsAndVariableLengthCodesReadBackAsWritten)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("codes.bin");
    std::mt19937_64 random(5);
    std::vector<std::uint64_t> codes;
    std::vector<double> doubles;
    for (int i = 0; i < 5000; ++i) {
        // Codes of every magnitude, including the largest.
        const unsigned shift = static_cast<unsigned>(random() % 64);
        codes.push_back(i == 0 ? ~std::uint64_t{0} : random() >> shift);
        // The integer has at most 53 bits and the scale runs from 2^-100 to 2^99, so f64 must
        // return each value exactly. Values of 2^128 and more become infinity as f32.
        doubles.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 200) - 100));
    }
    {
        ofbstream out(path);
        // One leading bit shifts everything after it off the byte boundaries.
        out << bits(1, 1);
        for (std::size_t i = 0; i < codes.size(); ++i)
            out << omega_code{codes[i]} << f64(doubles[i]) << f32(doubles[i]);
        out << "end";
        ASSERT_TRUE(out.good());
    }
    ifbstream in(path);
    EXPECT_TRUE(in.read_bool());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        ASSERT_EQ(in.read_omega(), codes[i]) << i;
        ASSERT_EQ(in.read_f64(), doubles[i]) << i;
        ASSERT_EQ(in.read_f32(), decode_float(encode_float(doubles[i], 32, 24), 32, 24)) << i;
    }
    // Getting 3 characters where up to 10 were allowed is no failure. The 8-bit read after it is
    // one.
    EXPECT_EQ(in.read_text(10), "end");
    EXPECT_TRUE(in.good());
    in.read_unsigned(8);
    EXPECT_TRUE(in.fail());
}

TEST(RoundTripCodes, DamagedCodesFail)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("damaged.bin");
    {
        // A group after the 65-bit group of 2^64: longer than any code of a 64-bit number.
        ofbstream out(path);
        const std::string stream_bits = "10"
                                        "101"
                                        "1000000"
                                        "1" +
                                        std::string(64, '0') + "1" + std::string(70, '0');
        for (const char b : stream_bits) out << (b == '1');
    }
    ifbstream in(path);
    // The returned number is ignored; what counts is that the stream reports the failure.
    in.read_omega();
    EXPECT_TRUE(in.fail());
}

TEST(GetSide, BitsOneByOneAndAvailability)
{
    tervox_test::temp_dir dir;
    const std::string path = dir.file("two.bin");
    // Bits come lowest first: 0x05 reads as 10100000 and 0x80 as 00000001.
    tervox_test::write_file(path, std::string("\x05\x80", 2));
    bfilebuf buffer;
    ASSERT_NE(buffer.open(path, std::ios_base::in), nullptr);
    EXPECT_EQ(buffer.in_avail(), 16); // nothing buffered yet: what the file holds
    // sgetc looks at the bit without consuming it, so in_avail is still 16 afterwards.
    EXPECT_EQ(buffer.sgetc(), 1);
    EXPECT_EQ(buffer.in_avail(), 16);
    std::string seen;
    // The loop compares with -1 because 0 is an ordinary bit and must not end it.
    for (int b; (b = buffer.sbumpc()) != -1;) seen += b ? '1' : '0';
    EXPECT_EQ(seen, "1010000000000001");
    EXPECT_EQ(buffer.sgetc(), -1);
    EXPECT_EQ(buffer.pubseekoff(0, 0, std::ios_base::cur), bit_position(2, 0));
}
