// Lines formed from typed items: what a text file's formatter is given and
// where it puts the lines. A writer hands a text file items of one type;
// the lines are made of them on threads of their own, each thread with a
// copy of the formatter, in the order the items were written.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace vellora {

class TextBuffer;  // platform/text_file.h

// Where a formatter puts the lines of an item: each line as the code page
// 437 pieces it is made of, or lines formed already as they are written
// (plain ASCII, each with its line end).
class LineOut {
 public:
  explicit LineOut(TextBuffer& text) : text_(text) {}
  void Line(std::initializer_list<std::string_view> pieces);
  // Room for up to `size` bytes of formed lines, to be ended by Keep
  // before anything else is put.
  char* Room(size_t size);
  // Keeps the bytes of the room before `end`.
  void Keep(const char* end);

 private:
  TextBuffer& text_;
};

// Turns one item into its lines. A copy forms one item at a time, on one
// thread, and may keep what it likes between items; it may use only the
// item and what it holds itself.
template <typename Item>
using LineFormatter = std::function<void(const Item& item, LineOut& out)>;

// Tells items of one type from those of another.
template <typename Item>
inline constexpr char kItemKind = 0;

// Items gathered for a text file, with the formatter that makes their
// lines. A batch is used by one thread at a time: the writer's while it
// gathers, a forming thread's while its lines are made.
class FormedItems {
 public:
  virtual ~FormedItems() = default;
  // The kind of the items (the address of kItemKind of their type).
  virtual const void* kind() const = 0;
  // Adds a copy of the item at `item`, of this batch's kind.
  virtual void Add(const void* item) = 0;
  // Puts the lines of every item into `out`, in order, and forgets the
  // items (also when the formatter throws).
  virtual void FormAll(LineOut& out) = 0;
  // Forgets the items.
  virtual void Clear() = 0;
  // A batch of none, with a copy of this one's formatter.
  virtual std::unique_ptr<FormedItems> Fresh() const = 0;
  bool empty() const { return count_ == 0; }
  // What the items count for when lines are handed on in pieces of a
  // size: items make about twice their size in lines.
  size_t bytes() const { return count_ * itemBytes_; }

 protected:
  explicit FormedItems(size_t itemSize) : itemBytes_(2 * itemSize) {}
  size_t count_ = 0;

 private:
  const size_t itemBytes_;
};

template <typename Item>
class ItemsOf final : public FormedItems {
 public:
  explicit ItemsOf(LineFormatter<Item> form) : FormedItems(sizeof(Item)), form_(std::move(form)) {}
  const void* kind() const override { return &kItemKind<Item>; }
  void Add(const void* item) override {
    items_.push_back(*static_cast<const Item*>(item));
    ++count_;
  }
  void FormAll(LineOut& out) override {
    struct Forget {
      ItemsOf& of;
      ~Forget() { of.Clear(); }
    } forget{*this};
    for (const Item& item : items_) form_(item, out);
  }
  void Clear() override {
    items_.clear();
    count_ = 0;
  }
  std::unique_ptr<FormedItems> Fresh() const override { return std::make_unique<ItemsOf>(form_); }

 private:
  LineFormatter<Item> form_;
  std::vector<Item> items_;
};

}  // namespace vellora
