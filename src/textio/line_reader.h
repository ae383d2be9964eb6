#ifndef RELJOINER_TEXTIO_LINE_READER_H_
#define RELJOINER_TEXTIO_LINE_READER_H_

// LineReader: pulls the input from a ByteSource in large blocks and hands it
// out as lines or delimited runs, without a copy or an allocation per line.
//
// A line ends at "\n"; one "\r" right before it, or one "\r" that is the very
// last byte of the input, belongs to the line break too, so files written on
// Windows read the same. Lines never contain their line break.
//
// Every block is passed to the tee (when given) as soon as it has been read,
// before any of it is handed out; calling drain() at the end passes the rest.
// One pass over the input thus serves both the echo and the parser.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "textio/byte_io.h"

namespace reljoiner {

class LineReader {
 public:
  // REQUIRES: `source` (and `tee`, when not null) outlive the reader.
  explicit LineReader(ByteSource& source, ByteSink* tee = nullptr);

  // Reads the next line into `line`, which stays valid until the next call.
  // Returns false, with `line` empty, when the input has no more characters.
  bool nextLine(std::string_view& line);

  // Discards everything up to and including the next `delim`. Returns false
  // when the input ends first.
  bool skipPast(char delim);

  // Consumes everything up to and including the next `delim` and counts the
  // bytes equal to `counted` before it; nullopt when the input ends first.
  std::optional<std::size_t> countUntil(char delim, char counted);

  // Reads the rest of the input, passing it to the tee.
  void drain();

  // True when reading the source failed; the input is then taken as ending
  // there.
  bool readFailed() const { return failed_; }

 private:
  // Moves the unread bytes to the front, makes room and reads one more block.
  // Returns how far the unread bytes moved, or nullopt at the end of input.
  std::optional<std::size_t> refill();
  std::string_view take(std::size_t end, std::size_t next);

  ByteSource& source_;
  ByteSink* tee_;
  std::vector<char> buf_;
  std::size_t pos_ = 0;  // first unread byte
  std::size_t end_ = 0;  // end of the bytes read so far
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace reljoiner

#endif  // RELJOINER_TEXTIO_LINE_READER_H_
