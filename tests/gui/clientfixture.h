// Both windows of the client against the tests' own HTTPS service, which "config.ini" names as the
// web host and the API host. Message boxes are collected instead of shown.
#pragma once

#include "application.h"
#include "connect.h"
#include "httpsservice.h"
#include "login.h"
#include "platform/datafolder.h"
#include "platform/httpclient.h"
#include "testfiles.h"
#include "ui/messagebox.h"

#include <QComboBox>
#include <QDir>
#include <QStringList>
#include <memory>

class ClientFixture
{
public:
    HttpsService service;
    QStringList boxes;

    // Writes "config.ini" (with any further lines of the Config section) and creates both windows.
    void start(const QByteArray &moreSettings = QByteArray(), const QString &apiHost = QString())
    {
        QDir().mkpath(DataFolder::path());
        TestFiles::write(DataFolder::filePath(QStringLiteral("config.ini")),
                         "[Config]\nWebHost=" + service.host().toUtf8() + "\nApiHost=" +
                             (apiHost.isEmpty() ? service.host() : apiHost).toUtf8() + "\n" + moreSettings);
        MessageBox::setHook([this](const QString &text) { boxes << text; });
        createWindows();
        LoginForm->setHttpClient(std::make_unique<HttpClient>(service.caFile()));
    }

    void stop()
    {
        destroyWindows();
        MessageBox::setHook({});
        QDir(DataFolder::path()).removeRecursively();
        boxes.clear();
        (void)service.reset();
    }

    // Each row of a list as "text|detail".
    static QStringList rows(const QComboBox &list)
    {
        QStringList result;
        for (int i = 0; i < list.count(); ++i)
            result << list.itemText(i) + u'|' + list.itemData(i, DetailRole).toString();
        return result;
    }
};
