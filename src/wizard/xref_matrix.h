// The cross-reference matrix of the options page: one check box for each
// pair of database fields (the visitor-id field takes no part), checked when
// the pair is counted together. The boxes are named "xref" + i + "x" + j
// (i < j); every field's pair with itself travels as a hidden field, so that
// the form dispatch rebuilds the groups from exactly the pairs submitted.
//
// Threads: the request's own.
#ifndef VENDRIX_WIZARD_XREF_MATRIX_H_
#define VENDRIX_WIZARD_XREF_MATRIX_H_

struct ThreadStruct;

// Writes the explanation, its help link and the matrix; nothing with fewer
// than two database fields.
void AddCrossReferencingTable_E(ThreadStruct& ts);

#endif  // VENDRIX_WIZARD_XREF_MATRIX_H_
