#include "textio/diagnostics.h"

#include <algorithm>
#include <utility>

#include "textio/newlines.h"

namespace reljoiner {

void Diagnostics::note(Diagnostic d) {
  warnings_[static_cast<std::size_t>(d.slip)].push_back(std::move(d));
}

void Diagnostics::tellNow(Diagnostic d, std::string_view input) {
  if (onTold) {
    if (d.place != kNoPlace) {
      d.line = 1;
      forEachNewline(input, 0, [&](std::size_t at) {
        if (at >= d.place) return false;
        ++d.line;
        return true;
      });
    }
    d.told = true;
    onTold(d);
  }
  note(std::move(d));
}

void Diagnostics::fail(Diagnostic d) {
  d.slip = Slip::kCount;
  failure_ = std::move(d);
  hasFailure_ = true;
}

std::vector<const Diagnostic*> Diagnostics::warnings() const {
  std::vector<const Diagnostic*> all;
  for (const auto& kind : warnings_) {
    for (const Diagnostic& d : kind) all.push_back(&d);
  }
  // In the order of the input, as a reader goes through it.
  std::stable_sort(all.begin(), all.end(),
                   [](const Diagnostic* a, const Diagnostic* b) { return a->place < b->place; });
  return all;
}

void Diagnostics::resolveLines(std::string_view input) {
  std::vector<Diagnostic*> notes;
  if (hasFailure_) notes.push_back(&failure_);
  for (auto& kind : warnings_) {
    for (Diagnostic& d : kind) notes.push_back(&d);
  }
  // Every place asked for, in order, found in one pass over the text.
  std::vector<std::uint64_t> places;
  for (const Diagnostic* d : notes) {
    if (d->place != kNoPlace) places.push_back(d->place);
    places.insert(places.end(), d->places.begin(), d->places.end());
  }
  if (places.empty()) return;
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());
  std::vector<std::size_t> lines(places.size());
  std::size_t next = 0;  // the first place not yet given its line
  std::size_t line = 1;
  forEachNewline(input, 0, [&](std::size_t at) {
    while (next < places.size() && places[next] <= at) lines[next++] = line;
    ++line;
    return next < places.size();
  });
  while (next < places.size()) lines[next++] = line;
  const auto lineOf = [&](std::uint64_t place) {
    return lines[static_cast<std::size_t>(std::lower_bound(places.begin(), places.end(), place) -
                                          places.begin())];
  };
  for (Diagnostic* d : notes) {
    if (d->place != kNoPlace) d->line = lineOf(d->place);
    d->lines.clear();
    for (const std::uint64_t place : d->places) d->lines.push_back(lineOf(place));
  }
}

std::string noteText(std::string_view text) {
  // The 40 bytes shown, what a cut on a character's boundary looks at past
  // them, and enough to tell that there is more.
  return std::string(text.substr(0, 48));
}

Diagnostic repeatedColumn(std::uint64_t place, std::string_view table, std::string_view name) {
  Diagnostic d;
  d.slip = Slip::kRepeatedColumn;
  d.place = place;
  d.table = noteText(table);
  d.names = {noteText(name)};
  return d;
}

std::string_view tableNameOf(std::string_view header) {
  const auto open = header.find('(');
  return open == std::string_view::npos ? header : header.substr(0, open);
}

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, or 0
// where its first byte starts none (a stray continuation byte, an overlong
// form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8Length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xbf;  // the second byte's range
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xbf) return 0;
  }
  return length;
}

void appendEscaped(std::string& out, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  out.append("\\x");
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xf]);
}

// `most` bytes of `text` or fewer, cut where a character begins.
std::string_view cutAt(std::string_view text, std::size_t most) {
  if (text.size() <= most) return text;
  std::size_t cut = most;
  // Back over continuation bytes to the character's lead (at most three).
  for (std::size_t back = 0;
       back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back) {
    --cut;
  }
  if (utf8Length(text.substr(cut)) == 0) cut = most;  // no character there to keep whole
  return text.substr(0, cut);
}

}  // namespace

namespace {

// Whether a character of three bytes (well-formed UTF-8) is one that a
// Unicode-aware reader takes for a line break (U+2028, U+2029), that
// reorders the text shown around it (U+202A to U+202E, U+2066 to U+2069),
// or that shows as nothing (U+FEFF, a byte-order mark left in a name): a
// note would read as two lines, show its words reversed, or name two
// spellings that look the same.
bool breaksLineOrOrder(std::string_view c) {
  const auto second = static_cast<unsigned char>(c[1]);
  const auto third = static_cast<unsigned char>(c[2]);
  if (c == "\xEF\xBB\xBF") return true;
  if (static_cast<unsigned char>(c[0]) != 0xe2) return false;
  return (second == 0x80 && third >= 0xa8 && third <= 0xae) ||
         (second == 0x81 && third >= 0xa6 && third <= 0xa9);
}

// Appends a character of three bytes as "\uXXXX".
void appendCodePoint(std::string& out, std::string_view c) {
  const unsigned code = (static_cast<unsigned char>(c[0]) & 0x0fu) << 12 |
                        (static_cast<unsigned char>(c[1]) & 0x3fu) << 6 |
                        (static_cast<unsigned char>(c[2]) & 0x3fu);
  static constexpr char kHex[] = "0123456789abcdef";
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(code >> shift) & 0xfu]);
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      out.push_back(text[at++]);
      continue;
    }
    const std::size_t length = byte >= 0x80 ? utf8Length(text.substr(at)) : 0;
    // A C1 control (U+0080 to U+009F) acts on a terminal as an escape does.
    const bool control =
        length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0;
    if (length == 3 && breaksLineOrOrder(text.substr(at, 3))) {
      appendCodePoint(out, text.substr(at, 3));
      at += 3;
      continue;
    }
    if (length != 0 && !control) {
      out.append(text.substr(at, length));
      at += length;
      continue;
    }
    appendEscaped(out, byte);
    ++at;
  }
  return out;
}

std::string shown(std::string_view text, std::size_t most) {
  return text.size() <= most ? printable(text) : printable(cutAt(text, most)) + "...";
}

std::string quoted(std::string_view text, std::size_t most) {
  std::string out;
  out.reserve(std::min(text.size(), most) + 5);
  out.push_back('"');
  out.append(printable(cutAt(text, most)));
  if (text.size() > most) out.append("...");
  out.push_back('"');
  return out;
}

}  // namespace reljoiner
