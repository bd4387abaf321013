#pragma once

#include <QByteArray>
#include <QString>

// Keeps the user's transmission codes out of files and folder names. A
// random key of the user, in the data folder (mode 0600), protects the
// codes stored in the transmission journal and names the destination
// folders by a keyed digest of the code. Any thread may call these.
class TransmissionKey
{
public:
    // "enc1:" + base64 of nonce, AES-256-GCM cipher text and tag; empty for
    // an empty code or when the key cannot be had.
    static QString protect(const QString& code);
    // The code of a protected value; a value without the "enc1:" mark is a
    // code stored in clear and comes back unchanged. Empty when a protected
    // value does not open (another user's key, damaged text).
    static QString reveal(const QString& stored);
    static bool is_protected(const QString& stored);

    // 16 hexadecimal digits of HMAC-SHA-256(user key, code); empty without
    // a key (a digest under an empty key would name every code alike).
    static QString code_tag(const QString& code);
    // The destination folder's name: server + "_" + port + "_" + code tag;
    // empty without a key.
    static QString destination_name(const QString& server, const QString& port, const QString& code);
    // The transmission folder "<data folder>/ZETRANSMISSION_FILES/".
    static QString transmission_root();
    // transmission_root() + destination_name() + "/"; empty without a key.
    static QString destination_folder(const QString& server, const QString& port, const QString& code);

    // The 32-byte key, made on first use; empty when it can be neither read
    // nor made (a damaged key file is never replaced: the codes sealed with
    // it would be lost).
    static QByteArray user_key();
    static QString key_file_path();
    // What the user is told when a transmission is refused for want of a key.
    static QString unusable_key_message();
    // Tests damage the key file after it was read once.
    static void forget_key_for_tests();
};
