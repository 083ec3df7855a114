// Unit Connect: the connection window with its lists, state panel, timers and management link.
#pragma once

#include "ui/form.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class TelnetLink;
namespace Daemon {
struct StartFiles;
}

// Row data of both lists: the country value or server entry, and the row's index in FlagList.
enum RowRole
{
    DetailRole = Qt::UserRole + 1,
    ImageIndexRole
};

// One row of a drop-down list: the look each row sets for itself.
struct ListRow
{
    QString text;
    QString detail;
    QPixmap picture;
    std::optional<int> imageIndex;
    int height;
    int fontSize;
    bool regularFont;
};

// Appends a row without changing the selection.
void appendListRow(QComboBox &combo, const ListRow &row);
// Empties the list without running its change handler.
void clearList(QComboBox &combo);

inline const QColor Amber = QColor::fromRgba(0xFFFFC107);
inline const QColor Green = QColor::fromRgba(0xFF8BC34A);

// A filled rectangle without outline: the background of the state panel.
class FillRectangle final : public QWidget
{
    Q_OBJECT
public:
    explicit FillRectangle(QWidget *parent);
    void setFill(const QColor &color);
    QColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill = Amber;
};

// The names mislead: ServersList is the country list, LocationsList the server list of the chosen
// country, Timer1 the 2 s poll of the daemon's state, Timer2 the 3 s refresh of the public address,
// and IdTelnet1 the link to the daemon's management interface.
class TConnectForm final : public Form
{
    Q_OBJECT
public:
    TConnectForm();
    ~TConnectForm() override;

    // Window handlers.
    void FormCreate(QObject *Sender);
    void FormShow(QObject *Sender);
    void FormCloseQuery(QObject *Sender, bool &CanClose);
    void FormClose(QObject *Sender);

    // Control handlers.
    void ServersListChange(QObject *Sender);
    void ConnectBtnClick(QObject *Sender);
    void ConnectingBtnClick(QObject *Sender);
    void RefreshIPClick(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void Timer2Timer(QObject *Sender);
    void IdTelnet1DataAvailable(QObject *Sender, const QByteArray &Buffer);

    void RunAndConnect(const QString &entry, TelnetLink &link, Daemon::StartFiles &files);

    QComboBox *ServersList;
    QPushButton *ConnectBtn;
    QWidget *StatusBar;
    QLabel *StatusLabel;
    QPushButton *ConnectingBtn;
    QWidget *Panel1;
    TelnetLink *IdTelnet1;
    QTimer *Timer1;
    QLabel *CountryLabel;
    QList<QPixmap> FlagList;
    QWidget *Panel2;
    FillRectangle *Rectangle;
    QLabel *Status;
    QLabel *IPLabel;
    QToolButton *RefreshIP;
    QIcon IconsList;
    QTimer *Timer2;
    QComboBox *LocationsList;
    QLabel *ServerLabel;

protected:
    void showEvent(QShowEvent *event) override;
    void closeQuery(bool &canClose) override;
    void closed() override;

private:
    // Selects a country row the way a user would, with the change handler's errors raised here.
    void selectCountry(int row);
    void switchToConnecting();
    void showFailedStart(const QString &statusLine);

    // Runs of the disconnect routine, so that the connect sequence sees one inside its event pass.
    int m_disconnects = 0;
};

extern TConnectForm *ConnectForm;
