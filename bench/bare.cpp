// The start-up reference for scripts/bench: a window of Qt Widgets with libcurl set up, and none of
// the client's code or other libraries. It has text, so the font database is built as the client's
// window builds it. velmora_bench_bare <start-ns> <w> <h> prints the ns from start to the first paint.
#include "firstpaint.h"

#include <QApplication>
#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <curl/curl.h>

int main(int argc, char **argv)
{
    const qint64 start = argc > 1 ? QByteArray(argv[1]).toLongLong() : monotonicNs();
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
    CURL *curl = curl_easy_init();
    if (!curl)
        return 1;
    QApplication app(argc, argv);
    QWidget window;
    window.resize(argc > 3 ? QByteArray(argv[2]).toInt() : 300, argc > 3 ? QByteArray(argv[3]).toInt() : 200);
    QLabel label(QStringLiteral("Access code"), &window);
    label.move(10, 10);
    QPushButton button(QStringLiteral("Login"), &window);
    button.move(10, 40);
    FirstPaint watch(window, start);
    window.installEventFilter(&watch);
    window.show();
    return QApplication::exec();
}
