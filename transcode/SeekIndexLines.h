#pragma once

#include "player/ZeFrame.h"

#include <QByteArray>
#include <QString>
#include <functional>

// The lines of a ".zeseek" index as the input list and the folder dialog
// read them: pieces of at most 511 bytes, six ":"-separated fields, a valid
// "yyyyMMddHHmmsszzz" time, fields 2 to 5 not empty and a length that is not
// -1. Audio lines (four fields) and damaged lines do not count.
namespace SeekIndexLines {

// The record of a line that counts (offset 0); false for any other line.
bool parse(const QByteArray& line, ZeFrame* frame);

// Calls take for every line that counts until it returns false; false when
// the file cannot be opened.
bool read(const QString& path, const std::function<bool(const ZeFrame&)>& take);

// The empty record: empty texts, size and offset -1.
ZeFrame no_frame();

} // namespace SeekIndexLines
