/*
 * Every box goes through show: to the hook when one is set, else to a modal plain-text box titled
 * with the application's display name. errorText adds '.' only after a last character above code
 * 46, so "failed" becomes "failed." and "stop!" stays as it is.
 */
#include "ui/messagebox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
std::function<void(const QString &)> &hook()
{
    static std::function<void(const QString &)> h;
    return h;
}
} // namespace

namespace MessageBox {

void show(const QString &text)
{
    if (hook()) {
        hook()(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString errorText(const QString &message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void showError(const QString &message)
{
    show(errorText(message));
}

void setHook(std::function<void(const QString &)> h)
{
    hook() = std::move(h);
}

} // namespace MessageBox
