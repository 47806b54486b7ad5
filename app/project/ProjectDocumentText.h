#pragma once
// The text of a project document as the file holds it. QDomDocument keeps an
// element's attributes in a hash and writes them in its order, which follows
// a seed drawn per process: the same document would come out differently in
// every run. This writer puts them in the order of their names instead, so
// one document always gives the same bytes.
#include <QByteArray>
#include <QDomDocument>

// `document` as UTF-8 text in the form of QDomDocument::toByteArray(4): no
// declaration, four spaces of indentation per level, a line end after every
// element that no text follows. Attributes are written in ascending order of
// their names. Characters XML cannot carry (controls other than tab, line
// feed and carriage return, unpaired surrogates, U+FFFE, U+FFFF) are written
// as character references in texts and attribute values, which the project
// reader takes back as the same characters, and as U+FFFD inside comments,
// CDATA sections and processing instructions, where no reference is read.
QByteArray ProjectDocumentBytes(const QDomDocument& document);
