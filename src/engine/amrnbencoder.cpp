/*
 * Wraps a libopencore-amrnb encoder state that turns 160-sample frames into AMR-NB frames in one
 * of eight fixed modes. The constructor chooses the mode once, as the one whose bit rate is
 * nearest the requested rate.
 */
#include "amrnbencoder.h"

#include "ffmpegexception.h"

#include <opencore-amrnb/interf_enc.h>

#include <cstdlib>

namespace {

// Bit rates of the eight AMR-NB modes, in mode order.
constexpr int modeBitRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};

int modeFor(int bitRate)
{
    // Only a strictly smaller distance replaces best. Example: 7000 is 300 from 6700 and 400 from
    // 7400, so mode 3 (6700) wins.
    int best = 7;
    for (int m = 0; m < 8; ++m)
        if (std::abs(modeBitRates[m] - bitRate) < std::abs(modeBitRates[best] - bitRate))
            best = m;
    return best;
}

} // namespace

int TAmrNbEncoder::NearestBitRate(int bitRate)
{
    return bitRate > 0 ? modeBitRates[modeFor(bitRate)] : modeBitRates[7];
}

TAmrNbEncoder::TAmrNbEncoder(int bitRate)
    : m_mode(modeFor(NearestBitRate(bitRate)))
{
    m_state = Encoder_Interface_init(0);
    if (!m_state)
        throw FFmpegException(QStringLiteral("Cannot initialize the AMR-NB encoder"));
}

TAmrNbEncoder::~TAmrNbEncoder()
{
    if (m_state)
        Encoder_Interface_exit(m_state);
}

int TAmrNbEncoder::Encode(const std::int16_t *samples, std::uint8_t *out)
{
    const int size = Encoder_Interface_Encode(m_state, Mode(m_mode), samples, out, 0);
    return size > 0 ? size : 0;
}
