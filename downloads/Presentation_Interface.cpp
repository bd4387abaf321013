#include "downloads/Presentation_Interface.h"

#include "downloads/SqueezeLabel.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <limits>

Presentation_Interface::Presentation_Interface() : QWidget(nullptr) {}

Presentation_Interface::~Presentation_Interface() = default;

void Presentation_Interface::setup_common(bool keep_pause)
{
    setupUi(this);
    tryAgainButton->hide();
    stopButton->hide();
    if (!keep_pause)
        pauseButton->hide();
    openButton->hide();
    progressBar->hide();
    openRepButton->hide();
    connect(openButton, &QPushButton::clicked, this, &Presentation_Interface::open);
    connect(openRepButton, &QPushButton::clicked, this, &Presentation_Interface::openRep);
    connect(tryAgainButton, &QPushButton::clicked, this, &Presentation_Interface::tryAgain);
}

void Presentation_Interface::apply_row_look()
{
    fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    fileNameLabel->setStyleSheet(label_style());
    downloadInfoLabel->setStyleSheet(label_style());
    progressBar->setStyleSheet(progress_bar_style());
}

QString Presentation_Interface::label_style()
{
    return QStringLiteral("color: white;");
}

QString Presentation_Interface::progress_bar_style()
{
    return QStringLiteral("QProgressBar {    border: 1px solid grey; border-radius: 5px; text-align: center;color:white; "
                          "font: 14px;background-color: rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}");
}

QString Presentation_Interface::size_text(qint64 bytes)
{
    constexpr qint64 kKi = 1024;
    constexpr qint64 kMi = kKi * 1024;
    constexpr qint64 kGi = kMi * 1024;
    if (bytes < kKi)
        return QStringLiteral("%1 %2").arg(bytes).arg(tr("o"));
    if (bytes < kMi)
        return QStringLiteral("%1 %2").arg(bytes / kKi).arg(tr("ko"));
    if (bytes < kGi)
        return QStringLiteral("%1 %2").arg(bytes / kMi).arg(tr("Mo"));
    return QStringLiteral("%1 %2").arg(bytes / kGi).arg(tr("Go"));
}

double Presentation_Interface::transfer_rate(qint64 received, qint64 elapsed_ms)
{
    return elapsed_ms > 0 ? double(received) * 1000.0 / double(elapsed_ms) : 0.0;
}

Presentation_Interface::RemainingTime Presentation_Interface::remaining_time(qint64 received, qint64 total,
                                                                             double rate)
{
    RemainingTime r;
    // A size announced a little short (whole kilobytes) must not give a negative time.
    double left = rate > 0 ? std::max(0.0, double(total - received) / rate) : 0.0;
    r.unit = tr("secondes");
    if (left > 60) {
        left /= 60;
        r.unit = tr("minutes");
    }
    r.value = std::floor(left);
    if (r.value == 0)
        r.value = 1;
    return r;
}

QString Presentation_Interface::progress_text(qint64 received, qint64 total, qint64 elapsed_ms, bool running,
                                              qint64 output_size)
{
    if (!running) {
        if (received == total)
            return size_text(output_size);
        return tr("%1 sur %2 - Arrêté").arg(size_text(received), size_text(total));
    }
    const double rate = transfer_rate(received, elapsed_ms);
    QString tail;
    if (total != 0 && rate > 0) {
        const RemainingTime left = remaining_time(received, total, rate);
        tail = tr("- %1 %2 restantes")
                   .arg(QString::number(left.value, 'g', QLocale::FloatingPointShortest), left.unit);
    }
    const QString total_text = total == 0 ? QStringLiteral("?") : size_text(total);
    return tr("%1 sur %2 (%3/s) %4").arg(size_text(received), total_text, size_text(qint64(rate)), tail);
}

void Presentation_Interface::set_bar(QProgressBar* bar, qint64 value, qint64 maximum)
{
    constexpr qint64 kLimit = std::numeric_limits<int>::max();
    if (value > kLimit || maximum > kLimit) {
        value /= 1024;
        maximum /= 1024;
    }
    bar->setMinimum(0);
    bar->setMaximum(int(qBound<qint64>(0, maximum, kLimit)));
    bar->setValue(int(qBound<qint64>(0, value, kLimit)));
}

void Presentation_Interface::show_progress(qint64 received, qint64 total, const QString& announced_kib)
{
    if (total == -1) {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
        return;
    }
    bool ok = false;
    const qint64 announced = announced_kib.toLongLong(&ok);
    const qint64 maximum = (!announced_kib.isEmpty() && ok) ? announced * 1024 : total;
    set_bar(progressBar, received, maximum);
}
