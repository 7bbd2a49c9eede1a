#ifndef CHATWIRE_H
#define CHATWIRE_H

#include <cstdint>
#include <string>
#include <vector>

// The chat wire format, for the tools that speak it without Qt: a frame is a
// 16-bit big-endian length N, then the text as QDataStream writes a QString
// (32-bit big-endian byte count, then big-endian UTF-16 code units).
namespace chatwire {

// The relay's join and leave notices.
const std::u16string joinNotice = u"<em>Un nouveau client vient de se connecter</em>";
const std::u16string leaveNotice = u"<em>Un client vient de se d\u00e9connecter</em>";

// A null text: the byte count 0xFFFFFFFF, and nothing after it.
const uint8_t nullFrame[] = { 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF };

inline uint16_t read16(const uint8_t *at)
{
    return uint16_t(at[0] << 8 | at[1]);
}

inline uint32_t read32(const uint8_t *at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

// Appends the frame header of a text of `bytes` bytes: N = 4 + bytes, then bytes.
// For a real text only (at most 65,531 bytes); a null one is nullFrame.
inline void appendHeader(std::vector<uint8_t> &to, uint32_t bytes)
{
    const uint16_t length = uint16_t(4 + bytes);
    to.push_back(uint8_t(length >> 8));
    to.push_back(uint8_t(length));
    for (int shift = 24; shift >= 0; shift -= 8)
        to.push_back(uint8_t(bytes >> shift));
}

inline std::vector<uint8_t> frameOf(const std::u16string &text)
{
    std::vector<uint8_t> frame;
    frame.reserve(6 + 2 * text.size());
    appendHeader(frame, uint32_t(text.size() * 2));
    for (char16_t unit : text) {
        frame.push_back(uint8_t(unit >> 8));
        frame.push_back(uint8_t(unit));
    }
    return frame;
}

// Takes the complete frames at the front of `bytes` out of it, in order,
// calling `each(text, units)` for every one: `text` at its first code unit,
// `units` of them (0 for a frame too short to hold a text).
template <typename Each> void takeFrames(std::vector<uint8_t> &bytes, Each each)
{
    size_t from = 0;
    while (bytes.size() - from >= 2) {
        const size_t length = read16(bytes.data() + from);
        if (bytes.size() - from - 2 < length)
            break;
        each(bytes.data() + from + 6, length >= 4 ? (length - 4) / 2 : 0);
        from += 2 + length;
    }
    bytes.erase(bytes.begin(), bytes.begin() + long(from));
}

// The decimal number that a tool's text of `units` ASCII code units carries
// after its one-letter tag ("h12": 12).
inline size_t numberAfterTag(const uint8_t *text, size_t units)
{
    size_t number = 0;
    for (size_t u = 1; u < units; ++u)
        number = number * 10 + size_t(text[2 * u + 1] - '0');
    return number;
}

} // namespace chatwire

#endif // CHATWIRE_H
