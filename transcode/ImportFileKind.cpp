#include "transcode/ImportFileKind.h"

namespace ImportFileKind {

namespace {
QString name_of(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}
} // namespace

Kind of(const QString& path)
{
    const QString name = name_of(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return Kind::None;
    const QString suffix = name.mid(dot + 1).toLower();
    if (suffix == QLatin1String("zevideo"))
        return Kind::MinuteFile;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("png"))
        return Kind::Picture;
    if (suffix == QLatin1String("tiff") || suffix == QLatin1String("tif"))
        return Kind::Tiff;
    return Kind::Video;
}

bool is_picture(const QString& path)
{
    const Kind kind = of(path);
    return kind == Kind::Picture || kind == Kind::Tiff;
}

QString minute_base(const QString& path)
{
    return of(path) == Kind::MinuteFile ? path.left(path.size() - int(sizeof(".zevideo") - 1)) : path;
}

} // namespace ImportFileKind
