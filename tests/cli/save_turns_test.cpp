// The order in which a batch's sources of one output name save: the command line's, whichever repair
// ends first. The interleavings are forced: a later source is ready to save before an earlier one.

#include "cli/save_turns.h"

#include <gtest/gtest.h>

#include <future>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct TurnCase {
    const char* name;
    std::vector<const char*> names;  // each source's output base; nullptr: not named yet
    std::vector<bool> finished;
    std::size_t asking;              // the source about to save (named)
    bool turnCame;
};

std::ostream& operator<<(std::ostream& out, const TurnCase& row)
{
    return out << row.name;
}

const TurnCase kTurnCases[] = {
    {"the first source saves at once", {"/x.zip", "/x.zip"}, {false, false}, 0, true},
    {"a later source of the name waits for the earlier one", {"/x.zip", "/x.zip"}, {false, false}, 1, false},
    {"it saves once the earlier one has finished", {"/x.zip", "/x.zip"}, {true, false}, 1, true},
    {"a source of another name does not wait", {"/x.zip", "/y.zip"}, {false, false}, 1, true},
    {"names differing in letter case wait (Windows takes them for one)", {"/Photos.ZIP", "/photos.zip"},
        {false, false}, 1, false},
    {"an earlier source not yet named may still take the name", {nullptr, "/x.zip"}, {false, false}, 1, false},
    {"an earlier source that ended unnamed (refused) holds nothing up", {nullptr, "/x.zip"}, {true, false}, 1, true},
    {"every earlier source of the name must have finished", {"/x.zip", "/y.zip", "/x.zip", "/x.zip"},
        {false, false, true, false}, 3, false},
    {"sources of other names in between hold nothing up", {"/x.zip", "/y.zip", "/x.zip", "/x.zip"},
        {true, false, true, false}, 3, true},
};

class SaveTurnsTest : public ::testing::TestWithParam<TurnCase> {};

TEST_P(SaveTurnsTest, ALaterSourceOfTheSameNameSavesAfterTheEarlierOnes)
{
    const TurnCase& row = GetParam();
    SaveTurns turns(row.names.size());
    for (std::size_t index = 0; index < row.names.size(); ++index) {
        if (row.names[index])
            turns.named(index, row.names[index]);
        if (row.finished[index])
            turns.finished(index);
    }
    EXPECT_EQ(turns.turnCame(row.asking), row.turnCame);
}

INSTANTIATE_TEST_SUITE_P(Orders, SaveTurnsTest, ::testing::ValuesIn(kTurnCases));

// The second source is repaired first and asks to save while the first is still being repaired: it
// waits, and goes on only when the first has saved. A stop of the batch ends the wait unsaved.
TEST(SaveTurns, AWaitingSourceGoesOnWhenTheEarlierOneFinishesOrTheBatchStops)
{
    SaveTurns turns(3);
    turns.named(0, "/x.zip");
    turns.named(1, "/x.zip");
    turns.named(2, "/x.zip");
    std::atomic<bool> stop{false};
    std::promise<void> asked;
    auto second = std::async(std::launch::async, [&] {
        asked.set_value();
        return turns.waitForTurn(1, stop, 5ms);
    });
    asked.get_future().wait();
    EXPECT_NE(second.wait_for(0s), std::future_status::ready) << "the second source saved before the first";
    EXPECT_FALSE(turns.turnCame(1));
    turns.finished(0);
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready) << "the second source still waits";
    EXPECT_TRUE(second.get());

    auto third = std::async(std::launch::async, [&] { return turns.waitForTurn(2, stop, 5ms); });
    stop.store(true);
    ASSERT_EQ(third.wait_for(60s), std::future_status::ready) << "a stopped batch still waits";
    EXPECT_FALSE(third.get()) << "the stop ends the wait without a turn";
}

} // namespace
