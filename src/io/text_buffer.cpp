/*
 * Formats doubles independently of the locale and turns numbered items into text for a sink. Items
 * are formatted one by one or in waves of chunks on a thread pool, and both ways deliver the same
 * order.
 */
#include "io/text_buffer.hpp"

#include <algorithm>
#include <vector>

#include "base/thread_pool.hpp"

namespace hapfreq {

namespace {

// "%f" of the largest double has 309 digits before the point.
constexpr std::size_t kNumberRoom = 400;

// The conversion's error code is not read, so the array must fit any result. The longest fixed one
// has a sign, 309 digits, a point and six decimals, 317 characters.
void putFormatted(std::string& text, double value, std::chars_format format, int precision) {
  char digits[kNumberRoom];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, format, precision).ptr;
  text.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

void TextBuffer::putFixed(double value) { putFormatted(text_, value, std::chars_format::fixed, 6); }

// Seventeen significant digits are enough to read back the same double: 0.1 becomes
// 0.10000000000000001.
void TextBuffer::putExact(double value) { putFormatted(text_, value, std::chars_format::general, 17); }

std::string exactNumber(double value) {
  TextBuffer buffer;
  buffer.putExact(value);
  return buffer.take();
}

void writeItems(const TextSink& out, std::size_t count, const ThreadPool* threads,
                const std::function<void(std::size_t, TextBuffer&)>& format) {
  if (threads == nullptr || threads->threads() == 1) {
    TextBuffer buffer;
    for (std::size_t i = 0; i < count; ++i) {
      format(i, buffer);
      buffer.flushIfFull(out);
    }
    buffer.flush(out);
    return;
  }
  // Chunks of items formatted side by side, then handed on in order; the
  // buffers are reused from wave to wave.
  constexpr std::size_t kItemsPerChunk = 256;
  const std::size_t chunksPerWave = static_cast<std::size_t>(threads->threads()) * 4;
  std::vector<TextBuffer> buffers(chunksPerWave);
  for (std::size_t first = 0; first < count; first += kItemsPerChunk * chunksPerWave) {
    // Rounds up for a partial last chunk. With 4 threads a wave holds 4096 items, so of 5000 items
    // the second wave has 904, in 4 chunks.
    const std::size_t chunks = std::min(chunksPerWave, (count - first + kItemsPerChunk - 1) / kItemsPerChunk);
    threads->forEach(chunks, [&](std::size_t k) {
      TextBuffer& buffer = buffers[k];
      buffer.clear();
      const std::size_t begin = first + k * kItemsPerChunk;
      const std::size_t end = std::min(count, begin + kItemsPerChunk);
      for (std::size_t i = begin; i < end; ++i) format(i, buffer);
    });
    for (std::size_t k = 0; k < chunks; ++k) buffers[k].flush(out);
  }
}

}  // namespace hapfreq
