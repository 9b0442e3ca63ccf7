/*
 * Tests the player's event ring, PTS guess and packet FIFO separately. Events made by the small
 * helpers are posted into a TPlayerEventRing and then drained into one line of text, so each case
 * compares a single string. The PTS guess is fed pairs of reordered PTS and packet DTS, and only
 * its last choice is checked. The FIFO test loads the media libraries first because it allocates
 * its packet through them.
 */
#include "ffapi.h"
#include "ffmpegloader.h"
#include "packetfifo.h"
#include "playback.h"
#include "playerevents.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Only kind and pts are set; Drain reads nothing else of a position.
TPlayerEvent Position(std::int64_t pts)
{
    TPlayerEvent e;
    e.kind = TPlayerEvent::Position;
    e.pts = pts;
    return e;
}

TPlayerEvent State(TPlayState state)
{
    TPlayerEvent e;
    e.kind = TPlayerEvent::State;
    e.state = state;
    return e;
}

// The ring's contents in order as text: "p5" for a position, "s1" for a state.
std::string Drain(TPlayerEventRing &ring)
{
    // Takes events until Take reports none left, so the ring is empty afterwards.
    std::string out;
    TPlayerEvent e;
    while (ring.Take(e)) {
        if (!out.empty())
            out += ' ';
        // States print as their numeric value: State(psPause) then Position(1) reads "s1 p1", the
        // order in which they were taken.
        out += (e.kind == TPlayerEvent::Position ? "p" + std::to_string(e.pts)
                                                 : "s" + std::to_string(int(e.state)));
    }
    return out;
}

} // namespace

TEST(PlayerEventRing, MergesRunsOfTheSameKind)
{
    struct Case
    {
        const char *name;
        std::vector<TPlayerEvent> posted;
        std::string delivered;
        // clang-format off
    } cases[] = {
        {"ten positions collapse into the newest", {Position(1), Position(2), Position(3), Position(4), Position(5), Position(6), Position(7), Position(8), Position(9), Position(10)}, "p10"},
        {"a state behind a position is kept apart", {Position(1), State(psPause)}, "p1 s1"},
        {"two states in a row merge", {State(psPause), State(psResume)}, "s2"},
        {"a position after a state is a new event", {State(psPlay), Position(5), Position(6), State(psEnd)}, "s0 p6 s5"},
        // The stop ends the event thread; a pause racing with the end must not replace it.
        {"a stop is never merged away", {State(psPlay), State(psStop), State(psPause)}, "s4 s1"},
        // Twelve alternating events: at most nine wait, the oldest are dropped.
        {"full ring drops the oldest", {Position(1), State(psPlay), Position(2), State(psPause), Position(3), State(psResume), Position(4), State(psEnd), Position(5), State(psStop), Position(6), State(psEnd)}, "s1 p3 s2 p4 s5 p5 s4 p6 s5"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A fresh ring per case, so merging or dropping in one case cannot reach the next.
        TPlayerEventRing ring;
        for (const TPlayerEvent &e : c.posted)
            ring.Post(e);
        EXPECT_EQ(Drain(ring), c.delivered) << c.name;
    }
}

TEST(PlayerEventRing, PendingSignal)
{
    TPlayerEventRing ring;
    // Pending follows the contents: false when empty, true after one post, false again once that
    // event is taken.
    EXPECT_FALSE(ring.WaitPending(0));
    ring.Post(Position(1));
    EXPECT_TRUE(ring.WaitPending(0));
    TPlayerEvent e;
    EXPECT_TRUE(ring.Take(e));
    EXPECT_FALSE(ring.WaitPending(0));
    EXPECT_FALSE(ring.Take(e));
}

TEST(PlayerPtsGuess, TrustsTheKindWithFewerFaults)
{
    struct Case
    {
        const char *name;
        std::vector<std::pair<std::int64_t, std::int64_t>> input; // reordered PTS, packet DTS
        std::int64_t expectedLast;
        // clang-format off
    } cases[] = {
        {"both known and rising: DTS wins ties", {{10, 0}, {20, 10}}, 10},
        {"no DTS: the reordered PTS", {{10, PlayerNoTime}, {20, PlayerNoTime}}, 20},
        {"neither: zero", {{PlayerNoTime, PlayerNoTime}}, 0},
        {"only DTS", {{PlayerNoTime, 40}}, 40},
        // Repeated DTS values count as faults; the PTS becomes the better choice.
        {"faulty DTS", {{10, 5}, {20, 5}, {30, 5}}, 30},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A fresh guess per case, because faults are counted across calls, as the faulty-DTS case
        // relies on.
        TPtsGuess guess;
        std::int64_t last = -1;
        for (const auto &[pts, dts] : c.input)
            last = guess.Choose(pts, dts);
        EXPECT_EQ(last, c.expectedLast) << c.name;
    }
}

TEST(PlayerPacketFifo, FlushMarkerAndAbort)
{
    QString error;
    ASSERT_TRUE(LoadMediaLibrarySet(PlayerLibraries, QString(), &error)) << error.toStdString();
    PacketFifo fifo;
    AVPacket *packet = ff::av_packet_alloc();
    ASSERT_TRUE(packet);
    EXPECT_TRUE(IsFlushPacket(FlushPacket()));
    // Put returns 0 on success, and the marker adds only the per-node overhead to Size.
    EXPECT_EQ(fifo.Put(FlushPacket()), 0);
    EXPECT_EQ(fifo.Size(), PacketFifo::NodeOverhead);
    bool isFlush = false;
    // With blocking off, Get gives 1 for a packet and 0 on an empty FIFO; after Abort it gives -1
    // even when asked to block.
    EXPECT_EQ(fifo.Get(packet, false, &isFlush), 1);
    EXPECT_TRUE(isFlush);
    EXPECT_EQ(fifo.Get(packet, false, &isFlush), 0);
    fifo.Abort();
    EXPECT_EQ(fifo.Get(packet, true, &isFlush), -1); // does not block once aborted
    ff::av_packet_free(&packet);
}
