#pragma once
// A test sound: a 16-bit stereo WAV file of a 440 Hz tone at half of full scale, for
// the tests that play it into the private sound server's sink (with-pulse.sh) so that
// its microphone hears something.

#include <QByteArray>
#include <QtEndian>

#include <cmath>

namespace testsupport {

inline QByteArray toneWav(int seconds, int rate = 44100) {
    const int channels = 2;
    const int frames = seconds * rate;
    QByteArray pcm(qsizetype(frames) * channels * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto v = qint16(std::lround(16383.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
        for (int c = 0; c < channels; ++c) *out++ = qToLittleEndian(v);
    }
    QByteArray wav;
    auto u32 = [&](quint32 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char *>(&v), 4);
    };
    auto u16 = [&](quint16 v) {
        v = qToLittleEndian(v);
        wav.append(reinterpret_cast<const char *>(&v), 2);
    };
    wav.append("RIFF");
    u32(quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(channels);
    u32(quint32(rate));
    u32(quint32(rate * channels * 2));
    u16(channels * 2);
    u16(16);
    wav.append("data");
    u32(quint32(pcm.size()));
    return wav + pcm;
}

} // namespace testsupport
