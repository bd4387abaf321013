#include "app/ZeTheme.h"

#include "app/Log.h"

#include <QRegularExpression>

namespace ZeTheme {

const QHash<QString, QString>& roles()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("textPrimary"), QStringLiteral("#f2f2f2")},
        {QStringLiteral("textSecondary"), QStringLiteral("#9aa0a6")},
        {QStringLiteral("textDisabled"), QStringLiteral("#6d6d6d")},
        {QStringLiteral("textOnAccent"), QStringLiteral("#ffffff")},
        {QStringLiteral("placeholder"), QStringLiteral("#777777")},
        {QStringLiteral("accent"), QStringLiteral("#2196F3")},
        {QStringLiteral("accentHover"), QStringLiteral("#1976D2")},
        {QStringLiteral("accentPressed"), QStringLiteral("#1565C0")},
        {QStringLiteral("accentRgb"), QStringLiteral("33,150,243")},
        {QStringLiteral("danger"), QStringLiteral("#e05656")},
        {QStringLiteral("dangerRgb"), QStringLiteral("224,86,86")},
        {QStringLiteral("panelBg"), QStringLiteral("#272727")},
        {QStringLiteral("dialogBg"), QStringLiteral("#262626")},
        {QStringLiteral("surfaceInput"), QStringLiteral("#1e1e1e")},
        {QStringLiteral("surfaceControl"), QStringLiteral("#2a2a2a")},
        {QStringLiteral("buttonHover"), QStringLiteral("#333333")},
        {QStringLiteral("surfaceList"), QStringLiteral("#1b1b1b")},
        {QStringLiteral("surfaceTrack"), QStringLiteral("#333333")},
        {QStringLiteral("surfaceDisabled"), QStringLiteral("#2b2b2b")},
        {QStringLiteral("rowHover"), QStringLiteral("#242424")},
        {QStringLiteral("selection"), QStringLiteral("#202f4e")},
        {QStringLiteral("iconButtonHover"), QStringLiteral("#3a3a3a")},
        {QStringLiteral("border"), QStringLiteral("#3a3a3a")},
        {QStringLiteral("separator"), QStringLiteral("#2c2c2c")},
        {QStringLiteral("scrollHandle"), QStringLiteral("#3a3a3a")},
        {QStringLiteral("scrollHandleHover"), QStringLiteral("#4d4d4d")},
    };
    return table;
}

QString apply(const QString& styleSheet)
{
    // Letters and digits are taken greedily, so "@accentRgb" is its own role.
    static const QRegularExpression pattern(QStringLiteral("@([A-Za-z][A-Za-z0-9]*)"));
    const QHash<QString, QString>& table = roles();

    QString result;
    result.reserve(styleSheet.size());
    qsizetype position = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(styleSheet);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(styleSheet).mid(position, match.capturedStart() - position);
        const QString name = match.captured(1);
        const QString value = table.value(name);
        if (!value.isEmpty()) {
            result += value;
        } else {
            log_message(QStringLiteral("[ERROR] ZeTheme :: rôle inconnu '%1'").arg(name));
            result += match.captured(0);
        }
        position = match.capturedEnd();
    }
    result += QStringView(styleSheet).mid(position);
    return result;
}

QString color(const QString& role)
{
    return roles().value(role);
}

QString dialog_stylesheet()
{
    static const QString sheet = QStringLiteral(
        "QMessageBox, QInputDialog, QFileDialog{background:@dialogBg;}"
        "QMessageBox QLabel, QInputDialog QLabel, QFileDialog QLabel{color:@textPrimary; background:transparent;}"
        "QLineEdit{background:@surfaceInput; color:@textPrimary; border:1px solid @border; border-radius:6px; padding:5px 10px;}"
        "QLineEdit:focus{border:1px solid @accent;}"
        "QPushButton{background:@surfaceControl; color:@textPrimary; border:1px solid @border; border-radius:6px; padding:6px 16px; min-width:80px; font-weight:500;}"
        "QPushButton:hover{background:@buttonHover; border:1px solid @accent;}"
        "QPushButton#danger{background:transparent; color:@danger; border:1px solid @danger;}"
        "QPushButton#danger:hover{background:@danger; color:@textOnAccent; border:1px solid @danger;}");
    return apply(sheet);
}

} // namespace ZeTheme
