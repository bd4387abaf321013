#include "support/ReferencePicture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace reference_picture {

QImage first_picture(const QList<AccessUnit>& units, const QString& codec, QSize size, const QString& flags)
{
    QTemporaryDir dir;
    QFile in(dir.filePath(QStringLiteral("in.") + codec));
    if (!dir.isValid() || !in.open(QIODevice::WriteOnly)) {
        qWarning("reference picture: no temporary file");
        return QImage();
    }
    for (const AccessUnit& u : units)
        in.write(u.bytes);
    in.close();
    const QString out = dir.filePath(QStringLiteral("out.bgra"));
    if (!MediaMaker::run_ffmpeg({QStringLiteral("-f"), codec, QStringLiteral("-i"), in.fileName(),
                                 QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                                 QStringLiteral("scale=%1:%2:flags=%3,format=bgra")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(flags),
                                 QStringLiteral("-f"), QStringLiteral("rawvideo"), out}))
        return QImage();
    QFile f(out);
    if (!f.open(QIODevice::ReadOnly))
        return QImage();
    const QByteArray bytes = f.readAll();
    if (bytes.size() != qsizetype(size.width()) * size.height() * 4) {
        qWarning("reference picture: ffmpeg gave %lld bytes", qlonglong(bytes.size()));
        return QImage();
    }
    return QImage(reinterpret_cast<const uchar*>(bytes.constData()), size.width(), size.height(), size.width() * 4,
                  QImage::Format_RGB32)
        .copy();
}

int max_difference(const QImage& a, const QImage& b, int* off)
{
    if (a.size() != b.size() || a.isNull())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* xs = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* ys = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = xs[col];
            const QRgb q = ys[col];
            const int d = qMax(qAbs(qRed(p) - qRed(q)), qMax(qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q))));
            worst = qMax(worst, d);
            if (off && d > 2)
                ++*off;
        }
    }
    return worst;
}

} // namespace reference_picture
