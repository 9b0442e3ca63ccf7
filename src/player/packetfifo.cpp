/*
 * Thread-safe queue that hands packet references from the demux thread to one decoder, plus a
 * shared flush marker that is recognised by its data address. Put takes a fresh reference without
 * holding the lock, then appends a node and wakes one waiter. Get pops the front node under the
 * lock and moves the reference out after unlocking. A node with an empty packet stands for the
 * marker. m_size counts data bytes plus NodeOverhead per node, so Size and Count let the producer
 * throttle itself. Abort wakes every waiter and makes Get fail until Start clears the flag.
 */
#include "packetfifo.h"

#include "ffapi.h"

namespace {
const char FlushText[] = "FLUSH";
}

AVPacket *FlushPacket()
{
    // Built once, on the first call. Callers compare the address of FlushText, not its contents,
    // so the marker needs no allocation and no reference count.
    static AVPacket packet = [] {
        AVPacket p{};
        p.data = reinterpret_cast<std::uint8_t *>(const_cast<char *>(FlushText));
        p.pts = p.dts = AV_NOPTS_VALUE;
        p.stream_index = -1;
        return p;
    }();
    return &packet;
}

bool IsFlushPacket(const AVPacket *packet)
{
    return packet && packet->data == reinterpret_cast<const std::uint8_t *>(FlushText);
}

PacketFifo::~PacketFifo()
{
    Flush();
}

int PacketFifo::Put(AVPacket *packet)
{
    Node node;
    if (!IsFlushPacket(packet)) {
        node.packet.reset(ff::av_packet_alloc());
        if (!node.packet || ff::av_packet_ref(node.packet.get(), packet) < 0)
            return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Example: a 4000-byte packet adds 4072, while the marker adds only 72.
    m_size += (node.packet ? node.packet->size : 0) + NodeOverhead;
    m_nodes.push_back(std::move(node));
    m_changed.notify_one();
    return 0;
}

int PacketFifo::Get(AVPacket *packet, bool block, bool *isFlush)
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        if (m_abort)
            return -1;
        if (!m_nodes.empty()) {
            Node node = std::move(m_nodes.front());
            m_nodes.pop_front();
            m_size -= (node.packet ? node.packet->size : 0) + NodeOverhead;
            guard.unlock();
            *isFlush = !node.packet;
            if (node.packet)
                ff::av_packet_move_ref(packet, node.packet.get());
            return 1;
        }
        if (!block)
            return 0;
        m_changed.wait(guard);
    }
}

void PacketFifo::Flush()
{
    // The packets are freed outside the lock, so that the demux thread is not held up.
    std::deque<Node> nodes;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        nodes.swap(m_nodes);
        m_size = 0;
    }
}

void PacketFifo::Abort()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_abort = true;
    m_changed.notify_all();
}

void PacketFifo::Start()
{
    Flush();
    std::lock_guard<std::mutex> guard(m_lock);
    m_abort = false;
}

bool PacketFifo::Aborted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_abort;
}

int PacketFifo::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_nodes.size());
}

std::int64_t PacketFifo::Size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_size;
}
