// The country list of the connection window, built from "countries.ini".
#pragma once

#include <QString>
#include <functional>

class TConnectForm;

// Replaces the rows and FlagList of the form's country list with the groups and countries of the
// file. serverIndex takes the row of the last country whose value equals savedServer, at once,
// so that a build that ends by an error keeps what it found. afterSection runs after the rows of
// each group.
void buildCountryList(TConnectForm &form, const QString &path, const QString &savedServer, int &serverIndex,
                      const std::function<void()> &afterSection);
