#pragma once

#include <QIODevice>
#include <QString>

class QFile;

// The download rows' output files, opened, written and closed so that every
// failure comes back with the system's error number, told to the user in
// French. The files are unbuffered: a write reaches the disk or fails at
// once, never later in a flush that no longer knows why.

// Opens file in mode (Unbuffered added); 0, else the system's error number.
int open_output(QFile& file, QIODevice::OpenMode mode);
// Writes the whole of data at the file's end of writing; 0, else the error
// number of the write that failed (a disk that fills up takes part of a
// block, then refuses the rest). The file's own position is not kept up.
int write_all(QFile& file, const char* data, qint64 size);
// Closes file; 0, else the error number of the close that failed.
int close_output(QFile& file);

// "Espace disque insuffisant" and the like, for an error number.
QString file_error_text(int error_number);
// The system's own words for an error number, for the log.
QString system_error_text(int error_number);
// Why a file that was written is not at path: its folder, or the file, gone.
QString vanished_text(const QString& path);
