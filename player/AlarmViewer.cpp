#include "player/AlarmViewer.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "bridge/JsInterface.h"

#include <QAction>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QScreen>
#include <QScrollArea>
#include <QWindow>

namespace {
void info(const QString& text)
{
    log_message(QStringLiteral("[INFO] AlarmViewer :: ") + text);
}
} // namespace

AlarmViewer::AlarmViewer(const QImage& picture, const QString& name)
{
    const QString safe = safe_file_name(name);
    info(QStringLiteral("load image ") + safe);
    build_window();
    m_save_name = safe;
    m_picture = picture;
    show_picture(m_picture, safe);
}

AlarmViewer::AlarmViewer(const AlarmPictureRecord& record)
{
    const QString full = QString(record.path()).remove(QStringLiteral("-thumb"));
    info(QStringLiteral("filename ") + full);
    info(QStringLiteral("vignette ") + record.file_name());
    m_source_file = full;
    build_window();
    m_save_name = alarm_save_name(record.camera_name(), record.file_name());
    m_picture.load(full);
    show_picture(m_picture, full);
}

QString AlarmViewer::safe_file_name(const QString& name)
{
    QString out = name;
    for (QChar& c : out)
        if (QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    while (!out.isEmpty() && (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('.'))))
        out.chop(1);
    return out.isEmpty() ? QStringLiteral("fichier") : out;
}

QString AlarmViewer::alarm_save_name(const QString& camera_name, const QString& file_name)
{
    const QStringList parts = file_name.split(QLatin1Char('_'));
    if (parts.size() < 3)
        // No date and time to build from: the file's own name, without its mark.
        return safe_file_name(QString(file_name).remove(QStringLiteral("-thumb")));
    QString out = QString(camera_name).remove(QLatin1Char(' ')) + QLatin1Char('_');
    QString date_part;
    QString last;
    if (parts.size() == 4) {
        out += parts.at(1) + QLatin1Char('_');
        date_part = parts.at(2);
        last = parts.at(3);
    } else {
        date_part = parts.at(1);
        last = parts.at(2);
    }
    const QDate date = QDate::fromString(date_part, QStringLiteral("yyyyMMdd"));
    out += (date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString()) + QLatin1Char('_');
    return out + last.remove(QStringLiteral("-thumb"));
}

void AlarmViewer::build_window()
{
    setAttribute(Qt::WA_DeleteOnClose);
    m_label = new QLabel(this);
    m_label->setBackgroundRole(QPalette::Base);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_label->setScaledContents(true);
    m_scroll = new QScrollArea(this);
    m_scroll->setBackgroundRole(QPalette::Dark);
    m_scroll->setWidget(m_label);
    m_scroll->setWidgetResizable(true);
    setCentralWidget(m_scroll);

    m_file_menu = menuBar()->addMenu(QStringLiteral("&Fichier"));
    QAction* save_action = m_file_menu->addAction(QIcon(QStringLiteral(":/imgs/save36.png")), QStringLiteral("Enregistrer"));
    save_action->setToolTip(QStringLiteral("Enregistrer l'alarme"));
    connect(save_action, &QAction::triggered, this, &AlarmViewer::save);
    m_save_name.clear();
}

void AlarmViewer::show_picture(const QImage& picture, const QString& path)
{
    if (picture.isNull()) {
        PromptQuestion q;
        q.icon = QMessageBox::Information;
        q.parent = this;
        q.title = QGuiApplication::applicationDisplayName();
        q.text = QStringLiteral("Cannot load %1.").arg(QDir::toNativeSeparators(path));
        q.buttons = {QStringLiteral("OK")};
        q.default_button = 0;
        Prompt::message(q);
        setWindowFilePath(QString());
        m_label->clear();
        return;
    }
    m_shown_path = path;
    m_label->setPixmap(QPixmap::fromImage(picture));
    m_label->resize(picture.size());
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    // At the top-left corner of the free area, frame included (its title bar
    // would be above the screen were the picture put there).
    resize(picture.size());
    move(available.topLeft());
    setWindowFilePath(m_save_name);

    info(QStringLiteral("width ") + QString::number(m_label->width()) + QStringLiteral(" > ")
         + QString::number(available.width()));
    info(QStringLiteral("height ") + QString::number(m_label->height()) + QStringLiteral(" > ")
         + QString::number(available.height()));
    if (screen && (picture.width() > available.width() || picture.height() > available.height()))
        resize(qRound(picture.width() / 2.0), qRound(picture.height() / 2.0));
    keep_on_screen();
}

void AlarmViewer::keep_on_screen()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRect area = s->availableGeometry();
    const QSize frame = frameGeometry().size() - size();
    const QSize room = area.size() - frame;
    if (room.isEmpty())
        return;
    if (width() > room.width() || height() > room.height())
        resize(size().scaled(room, Qt::KeepAspectRatio));
    const QRect now = frameGeometry();
    const int x = qBound(area.left(), now.x(), area.right() + 1 - now.width());
    const int y = qBound(area.top(), now.y(), area.bottom() + 1 - now.height());
    if (x != now.x() || y != now.y())
        move(x, y);
    if (isVisible() && area.contains(frameGeometry()))
        m_placing = false;
}

void AlarmViewer::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The frame is known once the window manager has put it on: by the time
    // the window is exposed.
    if (m_placing && windowHandle())
        windowHandle()->installEventFilter(this);
    keep_on_screen();
}

bool AlarmViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        windowHandle()->removeEventFilter(this);
        QMetaObject::invokeMethod(this, &AlarmViewer::keep_on_screen, Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void AlarmViewer::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_placing && isVisible())
        keep_on_screen();
}

bool AlarmViewer::write_to(const QString& path, QString* error) const
{
    // Written beside the target and renamed over it, so an existing file the
    // user chose to replace is never left half written.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    if (m_source_file.isEmpty()) {
        const QByteArray format = QFileInfo(path).suffix().toLatin1();
        if (format.isEmpty() || m_picture.isNull() || !m_picture.save(&out, format.constData())) {
            *error = QStringLiteral("picture not written");
            out.cancelWriting();
            return false;
        }
    } else {
        QFile source(m_source_file);
        if (!source.open(QIODevice::ReadOnly)) {
            *error = source.errorString();
            out.cancelWriting();
            return false;
        }
        const QByteArray bytes = source.readAll();
        if (out.write(bytes) != bytes.size()) {
            *error = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

void AlarmViewer::save()
{
    info(QStringLiteral("register name ") + m_save_name);
    // Downloads, else Téléchargements, else the home folder: where the pages' downloads go.
    const QString path = Prompt::save_file(this, QStringLiteral("Enregistrer sous ..."),
                                           JsInterface::default_download_folder() + m_save_name,
                                           QStringLiteral("jpg (*.jpg)"));
    if (path.isEmpty())
        return;
    QString error;
    const bool saved = write_to(path, &error);
    PromptQuestion q;
    q.parent = this;
    q.buttons = {QStringLiteral("OK")};
    q.default_button = 0;
    if (saved) {
        q.icon = QMessageBox::Information;
        q.title = QStringLiteral("Information");
        q.text = QStringLiteral("Fichier enregistré avec succés.");
    } else {
        log_message(QStringLiteral("[WARN] AlarmViewer :: save failed :: ") + path + QStringLiteral(" :: ") + error);
        q.icon = QMessageBox::Warning;
        q.title = QStringLiteral("Attention");
        q.text = QStringLiteral("Erreur lors de l'enregistrement du fichier");
    }
    Prompt::message(q);
    // A failed save keeps the window, so the picture is not lost.
    if (saved)
        close();
}
