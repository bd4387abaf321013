#pragma once

#include <QString>

// What the import tool makes of a file, judged by the last suffix of its
// name alone (any case): "scan.jpg.mov" is a video, "clip.mov.jpg" a
// picture, whatever the folders around it are called.
namespace ImportFileKind {

enum class Kind {
    Video,       // any other suffix: transcoded
    MinuteFile,  // ".zevideo": sent as it is, with its ".zeseek"
    Picture,     // ".jpg", ".jpeg", ".png": sent, converted when a quality is chosen
    Tiff,        // ".tiff", ".tif": always converted to JPEG
    None,        // no "." in the name: a folder, or nothing the tool takes
};

Kind of(const QString& path);
bool is_picture(const QString& path);  // Picture or Tiff
// A minute file's path without its ".zevideo"; other paths unchanged.
QString minute_base(const QString& path);

} // namespace ImportFileKind
