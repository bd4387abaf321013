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
// The same for a failure on the file at path: a folder that is not there is
// named ("Dossier « ... » introuvable").
QString file_error_text(int error_number, const QString& path);
// The system's own words for an error number, for the log.
QString system_error_text(int error_number);
// Why a file that was written is not at path: its folder, or the file, gone.
QString vanished_text(const QString& path);
// Why a file that was written is not at path as written: vanished_text when
// it is gone, else the file changed by someone else meanwhile.
QString changed_text(const QString& path);

// Which file a path names, as the disk tells it: the same device and inode
// is the same file, whatever was renamed or replaced around it.
struct FileIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    bool valid = false;
    bool operator==(const FileIdentity& o) const { return valid && o.valid && device == o.device && inode == o.inode; }
};
FileIdentity file_identity(const QString& path);
// Removes path when it is a plain file, never a device, a folder or the
// target of a link: what an export or a download wrote there. True when
// removed.
bool remove_written_file(const QString& path);

// Copies source into destination, a new file (EEXIST when one is there); 0,
// else the error number of the step that failed, and nothing of destination
// is left.
int copy_new_file(const QString& source, const QString& destination);
// Moves source to destination, replacing a file there: a rename, or a copy
// and a removal across disks; 0, else the error number, and nothing of the
// copy is left (source stays).
int move_file(const QString& source, const QString& destination);
