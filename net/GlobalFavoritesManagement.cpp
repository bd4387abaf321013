#include "net/GlobalFavoritesManagement.h"

#include "app/Log.h"
#include "app/Prompt.h"
#include "app/Settings.h"
#include "app/ZeTheme.h"

namespace {

bool names_default_set(const QString& name)
{
    return name.isEmpty() || name == QLatin1String("Default") || name == QStringLiteral("Défaut");
}

} // namespace

GlobalFavoritesManagement::GlobalFavoritesManagement(QObject* parent)
    : QObject(parent)
{
}

void GlobalFavoritesManagement::create_new_group()
{
    log_message(QStringLiteral("[INFO] Global favorites management :: create new group"));
    PromptInputQuestion question =
        PromptInputQuestion::text_line(QStringLiteral("Nouveau jeu de favoris"), QStringLiteral("Nom du jeu de favoris"));
    question.style_sheet = ZeTheme::dialog_stylesheet();
    QString name;
    if (Prompt::input(question, &name))
        add_new_group(name);
}

void GlobalFavoritesManagement::add_new_group(const QString& typed)
{
    // Compared and kept composed, so that a name typed with combining
    // accents meets the one already listed.
    const QString name = Settings::set_name_form(typed);
    QString refusal;
    // The store would make levels of them, and the set would lose its favourites.
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        refusal = QStringLiteral("Le nom d'un jeu de favoris ne peut contenir ni « / » ni « \\ ».");
    // Their keys are the store's own: such a set would mix with another
    // set's groups, or could never be selected or removed again.
    else if (Settings::is_reserved_set_name(name))
        refusal = QStringLiteral("Le nom « %1 » est réservé : un jeu de favoris ne peut s'appeler ni « Default » ni "
                                 "« Défaut », ni commencer par « _group ».")
                      .arg(name);
    if (!refusal.isEmpty()) {
        log_message(QStringLiteral("[WARN] Global favorites management :: create new group :: nom refusé : ") + name);
        PromptQuestion question =
            PromptQuestion::notice(QMessageBox::Warning, QStringLiteral("Nouveau jeu de favoris"), refusal);
        question.style_sheet = ZeTheme::dialog_stylesheet();
        Prompt::message(question);
        return;
    }
    Settings settings{QString()};
    QStringList names = settings.get_groupnames();
    for (const QString& listed : std::as_const(names))
        if (Settings::set_name_form(listed) == name)
            return;
    names.append(name);
    settings.set_groupnames(names);
    settings.set_current_groupname(name);
    emit refresh();
}

void GlobalFavoritesManagement::remove_current_group()
{
    Settings settings{QString()};
    const QString current = settings.get_current_groupname();
    if (names_default_set(current))
        return;  // the default set stays
    log_message(QStringLiteral("[INFO] Global favorites management :: remove current group ") + current);

    PromptQuestion question = PromptQuestion::choice(
        QMessageBox::Question, QStringLiteral("Supprimer le jeu de favoris"),
        QStringLiteral("Supprimer le jeu « %1 » ?").arg(current), {QStringLiteral("Oui"), QStringLiteral("Non")},
        {QMessageBox::YesRole, QMessageBox::NoRole}, 1, 1);
    question.informative_text = QStringLiteral("Les favoris qu'il contient ne seront plus accessibles depuis cette page.");
    question.style_sheet = ZeTheme::dialog_stylesheet();
    if (Prompt::message(question) != 0)
        return;

    // Read again: the question ran an event loop.
    Settings after{QString()};
    QStringList names = after.get_groupnames();
    if (!names.contains(current))
        return;
    names.removeAll(current);
    after.set_groupnames(names);
    after.set_current_groupname(QString());
    emit refresh();
}

void GlobalFavoritesManagement::set_selected_group(const QString& name)
{
    log_message(QStringLiteral("[INFO] Global favorites management :: set selected group : ") + name);
    Settings settings{QString()};
    settings.set_current_groupname(names_default_set(name) ? QString() : name);
    emit refresh();
}

void GlobalFavoritesManagement::set_favorite_to_group(const QString& key, const QString& set)
{
    Settings settings{QString()};
    log_message(QStringLiteral("[INFO] Global favorites management :: move favorite from ")
                + settings.get_current_groupname() + QStringLiteral(" to ") + set);
    settings.move_favoris_to_set(key, set);
    emit refresh();
}
