// Unit Login: the sign-in window, the language look-up and the preselected country row.
#pragma once

#include "ui/form.h"

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class HttpClient;
class HttpRequest;

class TLoginForm final : public Form
{
    Q_OBJECT
public:
    TLoginForm();
    ~TLoginForm() override;

    // Window handlers.
    void FormCreate(QObject *Sender);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void FormClose(QObject *Sender);
    void LoginBtnClick(QObject *Sender);

    QString GetLangString(const QString &Name, const QString &Default) const;
    int get_server_index() const;

    // Replaces the HTTP client (tests hand it a CA of their own); the request is bound to it.
    void setHttpClient(std::unique_ptr<HttpClient> client);

    QLineEdit *Username;
    std::unique_ptr<HttpClient> NetHTTPClient;
    std::unique_ptr<HttpRequest> NetHTTPRequest;
    QWidget *Panel1;
    QLabel *ImageControl1;
    QWidget *StatusBar;
    QLabel *StatusLabel;
    QLabel *LoginLabel;
    QPushButton *LoginBtn;

protected:
    void closeQuery(bool &canClose) override;
    void closed() override;

private:
    // False when the program ended during its event pass.
    [[nodiscard]] bool progressStep(const QString &key, const QString &defaultText);
    void failureStep();

    bool m_signingIn = false;
};

extern TLoginForm *LoginForm;
