#pragma once

#include <QSignalSpy>
#include <QString>
#include <QStringList>

// The "state" texts of the messages of one "mesg_type" that a spy on a
// send_mesg or signalmesg signal (one QJsonObject argument) recorded, in order.
QStringList page_states(const QSignalSpy& spy, const QString& mesg_type);
