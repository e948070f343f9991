/*
 * Flips bits in buffers and checks that locateSingleBitError, given the actual CRC, the recorded
 * one and the length, names the flipped bit in data or CRC field, and names none for other input.
 */
#include "salvage/crc_syndrome.h"

#include "tests/salvage/salvage_fixtures.h"

#include <gtest/gtest.h>

// Every single flipped bit of a buffer is named by the syndrome; CRCs come from zlib, not from the
// function under test.
TEST(CrcSyndrome, NamesEveryFlippedDataBit)
{
    for (std::size_t length : {1u, 3u, 4u, 5u, 64u, 1000u}) {
        SCOPED_TRACE(length);
        Bytes data = randomData(length, static_cast<std::uint32_t>(length));
        const std::uint32_t recorded = crcOf(data);
        // The 1000-byte buffer is sampled: steps of 37 end at 27 * 37 = 999, so its last byte is
        // still tried.
        for (std::size_t byte = 0; byte < length; byte += (length > 64 ? 37 : 1)) {
            for (int bit = 0; bit < 8; ++bit) {
                data[byte] ^= static_cast<std::uint8_t>(1u << bit);
                const auto found = locateSingleBitError(crcOf(data), recorded, length);
                // The same XOR undoes the flip, so each trial has just one wrong bit.
                data[byte] ^= static_cast<std::uint8_t>(1u << bit);
                ASSERT_TRUE(found) << "byte " << byte << " bit " << bit;
                EXPECT_FALSE(found->inCrcField);
                EXPECT_EQ(found->byteOffset, byte);
                EXPECT_EQ(found->bit, bit);
            }
        }
    }
}

TEST(CrcSyndrome, FlipInTheRecordedFieldAndOtherDamage)
{
    const Bytes data = textData(5000);
    const std::uint32_t crc = crcOf(data);
    // Bit 19 of the field is byte 19 / 8 = 2, bit 19 % 8 = 3, counted from the lowest.
    const auto field = locateSingleBitError(crc, crc ^ (1u << 19), data.size());
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->inCrcField);
    EXPECT_EQ(field->byteOffset, 2u);
    EXPECT_EQ(field->bit, 3);

    // Equal CRCs leave no flip to name.
    EXPECT_FALSE(locateSingleBitError(crc, crc, data.size()));
    // Two flipped bits are not explained by one.
    Bytes twice = data;
    twice[10] ^= 1;
    twice[4000] ^= 0x40;
    EXPECT_FALSE(locateSingleBitError(crcOf(twice), crc, data.size()));
}
