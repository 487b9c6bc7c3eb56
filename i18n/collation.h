#pragma once
// The order in which the window shows names to the operator: the interface language's alphabet
// (Turkish puts Ç after C and Ş after S, where character codes put them after Z). Only what is
// shown is ordered so; stored data and files keep their own order.
#include <string>

#include <QCollator>
#include <QStringList>

namespace qx {

// The collator of a language code of the language table ("en", "tr", "de", "ru"); English for
// any other code.
QCollator interface_collator(const std::string& language_code);

// `names` in the language's alphabetical order.
void sort_for_display(QStringList& names, const std::string& language_code);

}  // namespace qx
