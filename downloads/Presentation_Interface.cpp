#include "downloads/Presentation_Interface.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QStyle>
#include <cmath>

QString Presentation_Interface::size_text(qint64 bytes)
{
    const auto tr = [](const char* unit) { return QCoreApplication::translate("Presentation_Interface", unit); };
    qint64 number = bytes;
    QString unit;
    if (bytes < 1024) {
        unit = tr("o");
    } else if (bytes < 1024 * 1024) {
        number = bytes / 1024;
        unit = tr("ko");
    } else if (bytes < 1024LL * 1024 * 1024) {
        number = bytes / (1024 * 1024);
        unit = tr("Mo");
    } else {
        number = bytes / (1024LL * 1024 * 1024);
        unit = tr("Go");
    }
    return QStringLiteral("%1 %2").arg(number).arg(unit);
}

Presentation_Interface::RemainingTime Presentation_Interface::remaining_time(qint64 received, qint64 total,
                                                                            qint64 elapsed_ms)
{
    const double rate = elapsed_ms > 0 ? double(received) * 1000.0 / double(elapsed_ms) : 0.0;
    RemainingTime left;
    left.value = rate > 0.0 ? double(total - received) / rate : 0.0;
    left.unit = QStringLiteral("secondes");
    if (left.value > 60.0) {
        left.value /= 60.0;
        left.unit = QStringLiteral("minutes");
    }
    left.value = std::floor(left.value);
    if (left.value == 0.0)
        left.value = 1.0;
    return left;
}

QString Presentation_Interface::progress_text(qint64 received, qint64 total, qint64 elapsed_ms, bool running,
                                              qint64 output_size)
{
    if (!running) {
        if (received == total)
            return size_text(output_size);
        return QStringLiteral("%1 sur %2 - Arrêté").arg(size_text(received), size_text(total));
    }
    const double rate = elapsed_ms > 0 ? double(received) * 1000.0 / double(elapsed_ms) : 0.0;
    QString remaining;
    if (total != 0 && rate > 0.0) {
        const RemainingTime left = remaining_time(received, total, elapsed_ms);
        remaining = QStringLiteral("- %4 %5 restantes")
                        .arg(QString::number(left.value, 'g', QLocale::FloatingPointShortest), left.unit);
    }
    return QStringLiteral("%1 sur %2 (%3/s) %4")
        .arg(size_text(received), total != 0 ? size_text(total) : QStringLiteral("?"),
             size_text(qint64(rate)), remaining);
}

QString Presentation_Interface::label_style()
{
    return QStringLiteral("color: white;");
}

QString Presentation_Interface::progress_bar_style()
{
    return QStringLiteral(
        "QProgressBar {    border: 1px solid grey; border-radius: 5px; text-align: center;color:white; font: "
        "14px;background-color: rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}");
}

void Presentation_Interface::set_file_icon(QLabel* label)
{
    label->setPixmap(QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
}
