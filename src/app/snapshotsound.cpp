#include "snapshotsound.h"

#include "ffapi.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

struct WaveFormat
{
    int channels = 0;
    int rate = 0;
    int bits = 0;
};

quint32 le32(const uchar *p)
{
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

quint16 le16(const uchar *p)
{
    return quint16(p[0] | p[1] << 8);
}

// The format and the sample bytes of a RIFF/WAVE file with plain PCM data.
bool parseWave(const QByteArray &file, WaveFormat &format, std::vector<std::uint8_t> &samples)
{
    const auto *data = reinterpret_cast<const uchar *>(file.constData());
    const qsizetype size = file.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return false;
    bool haveFormat = false;
    for (qsizetype at = 12; at + 8 <= size;) {
        const uchar *chunk = data + at;
        const qsizetype length = qsizetype(le32(chunk + 4));
        const qsizetype available = std::min<qsizetype>(length, size - at - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16) {
            const quint16 tag = le16(chunk + 8);
            format.channels = le16(chunk + 10);
            format.rate = int(le32(chunk + 12));
            format.bits = le16(chunk + 22);
            // 1: PCM; 0xFFFE: the extensible header, whose sub-format is PCM for 8/16 bits.
            haveFormat = (tag == 1 || tag == 0xFFFE) && format.channels >= 1 &&
                         format.channels <= 8 && format.rate > 0 &&
                         (format.bits == 8 || format.bits == 16);
        } else if (std::memcmp(chunk, "data", 4) == 0 && haveFormat) {
            // A short last chunk (a file cut off) plays what it holds.
            samples.assign(chunk + 8, chunk + 8 + available);
            return !samples.empty();
        }
        at += 8 + length + (length & 1);
    }
    return false;
}

} // namespace

TSnapshotSound::TSnapshotSound(QObject *parent)
    : QObject(parent)
{
    m_end.setSingleShot(true);
    connect(&m_end, &QTimer::timeout, this, [this] { Stop(); });
}

TSnapshotSound::~TSnapshotSound()
{
    Stop();
}

void TSnapshotSound::callback(void *opaque, std::uint8_t *stream, int len)
{
    auto *self = static_cast<TSnapshotSound *>(opaque);
    const std::size_t at = self->m_position.load();
    const std::size_t n = std::min(self->m_samples.size() - at, std::size_t(len));
    std::memcpy(stream, self->m_samples.data() + at, n);
    std::memset(stream + n, self->m_silence, std::size_t(len) - n);
    self->m_position = at + n;
}

bool TSnapshotSound::Play(const QString &fileName)
{
    Stop();
    if (!ff::SDL_OpenAudioDevice || !ff::SDL_WasInit)
        return false;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    WaveFormat format;
    std::vector<std::uint8_t> samples;
    if (!parseWave(file.readAll(), format, samples))
        return false;
    m_samples = std::move(samples);
    m_position = 0;
    m_silence = format.bits == 8 ? 0x80 : 0; // unsigned 8-bit samples are centred on 0x80

    if (!ff::SDL_WasInit(SDL_INIT_AUDIO)) {
        if (ff::SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        m_ownsAudio = true;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = format.rate;
    wanted.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    wanted.channels = Uint8(format.channels);
    wanted.samples = 512;
    wanted.callback = &TSnapshotSound::callback;
    wanted.userdata = this;
    // No changes allowed: the library converts to whatever the device wants.
    m_device.Reset(ff::SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0));
    if (!m_device) {
        Stop();
        return false;
    }
    ff::SDL_PauseAudioDevice(m_device.get(), 0);
    ++m_plays;
    const qint64 bytesPerSecond = qint64(format.rate) * format.channels * (format.bits / 8);
    // The device's own buffer still holds the tail when the last byte was handed over.
    m_end.start(int(qint64(m_samples.size()) * 1000 / bytesPerSecond) + 250);
    return true;
}

void TSnapshotSound::Stop()
{
    m_end.stop();
    // The device closes before the audio subsystem it belongs to.
    m_device.Reset();
    if (m_ownsAudio) {
        if (ff::SDL_WasInit && ff::SDL_WasInit(SDL_INIT_AUDIO))
            ff::SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_ownsAudio = false;
    }
}
