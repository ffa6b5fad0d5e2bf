#ifndef BASE_LINKED_LIST_H_
#define BASE_LINKED_LIST_H_

namespace imbase {

// An intrusive, circular, doubly linked list with a sentinel root. Nodes live
// inside the objects they link; the list never allocates. Not synchronised.
//
//   class MyNode : public LinkNode<MyNode> { ... };
//   LinkedList<MyNode> list;
//   list.Append(node);
template <typename T>
class LinkNode {
 public:
  LinkNode() : previous_(nullptr), next_(nullptr) {}
  LinkNode(LinkNode<T>* previous, LinkNode<T>* next)
      : previous_(previous), next_(next) {}

  LinkNode(const LinkNode&) = delete;
  LinkNode& operator=(const LinkNode&) = delete;

  // Links this node just before |e|.
  void InsertBefore(LinkNode<T>* e) {
    this->next_ = e;
    this->previous_ = e->previous_;
    e->previous_->next_ = this;
    e->previous_ = this;
  }

  void RemoveFromList() {
    this->previous_->next_ = this->next_;
    this->next_->previous_ = this->previous_;
    this->next_ = nullptr;
    this->previous_ = nullptr;
  }

  LinkNode<T>* previous() const { return previous_; }
  LinkNode<T>* next() const { return next_; }

  const T* value() const { return static_cast<const T*>(this); }
  T* value() { return static_cast<T*>(this); }

 private:
  LinkNode<T>* previous_;
  LinkNode<T>* next_;
};

template <typename T>
class LinkedList {
 public:
  LinkedList() : root_(&root_, &root_) {}
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Makes |e| the tail.
  void Append(LinkNode<T>* e) { e->InsertBefore(&root_); }

  LinkNode<T>* head() const { return root_.next(); }
  LinkNode<T>* tail() const { return root_.previous(); }
  const LinkNode<T>* end() const { return &root_; }
  bool empty() const { return head() == end(); }

 private:
  LinkNode<T> root_;
};

}  // namespace imbase

#endif  // BASE_LINKED_LIST_H_
