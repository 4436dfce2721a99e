#pragma once

namespace penwhisk {

/// Shows the Rewrite page's actions list to screen readers as rows named by their actions, each
/// holding its edit button and switch. Qt's own view of a list knows only its items, which here
/// carry no text: the rows are widgets placed over them. Called by the list; once is enough.
void installActionListAccessibility();

}  // namespace penwhisk
