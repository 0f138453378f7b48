// TreeObject: the base of the items of the configured lists that the tree
// editor of the configuration pages shows and edits (views among them). It
// lives here, below the editor, because the report views derive from it; the
// editor drives the items only through these virtual operations.
//
// An item belongs to its list, and the list to one profile; one thread at a
// time.
#ifndef VENDRIX_RUNTIME_TREE_OBJECT_H_
#define VENDRIX_RUNTIME_TREE_OBJECT_H_

#include "runtime/sstring.h"

struct ThreadStruct;

class TreeObject {
 public:
  TreeObject() = default;
  TreeObject(const TreeObject&) = default;
  TreeObject& operator=(const TreeObject&) = default;

  // The item's row of the tree editor, for the list of that kind.
  virtual void AddAnnotation_E(ThreadStruct& ts, const sstring& kind, long index) = 0;
  // Sets one parameter of the item (or of its sub-item subIndex, -1 for the
  // item itself) from a form variable.
  virtual void SetTreeVariable_E(ThreadStruct& ts, const sstring& param, const sstring& value,
                                 long subIndex) = 0;
  // A new item equal to this one; the caller owns it.
  virtual TreeObject* Clone() = 0;
  // Refuses the deletion through ts; by default every item may be deleted.
  virtual void CheckDeletable_E(ThreadStruct&) {}
  virtual void AfterDuplicate_E(ThreadStruct&) {}
  virtual bool IsEditable_E(ThreadStruct&) { return true; }
  virtual ~TreeObject() = default;

  // 1 when the editor shows the item open, 0 collapsed.
  int expanded = 0;
};

#endif  // VENDRIX_RUNTIME_TREE_OBJECT_H_
