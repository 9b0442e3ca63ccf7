// A queue of demuxed packets between the demux thread and one decoder.
#pragma once

#include "ffholders.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// The marker packet that tells a decoder to drop its state after a seek. Queues recognise it by
// its data address, so it is never copied or freed.
AVPacket *FlushPacket();
bool IsFlushPacket(const AVPacket *packet);

class PacketFifo
{
public:
    // Bytes a queued packet counts for beyond its data: the node and the packet record.
    static constexpr int NodeOverhead = 72;

    PacketFifo() = default;
    ~PacketFifo();
    PacketFifo(const PacketFifo &) = delete;
    PacketFifo &operator=(const PacketFifo &) = delete;

    // Takes a new reference to the packet's data (the caller keeps its own); -1 on failure.
    int Put(AVPacket *packet);
    // 1: a packet was moved into *packet (the flush packet is handed out as a null data
    // packet with IsFlush set); 0: none and not blocking; -1: aborted.
    int Get(AVPacket *packet, bool block, bool *isFlush);
    void Flush();
    void Abort();
    void Start(); // clears the abort flag and the contents
    bool Aborted() const;
    int Count() const;
    std::int64_t Size() const;

private:
    struct Node
    {
        TPacketPtr packet; // empty for the flush marker
    };
    mutable std::mutex m_lock; // guards m_nodes, m_size, m_abort
    std::condition_variable m_changed;
    std::deque<Node> m_nodes;
    std::int64_t m_size = 0;
    bool m_abort = false;
};
