// The XML exports of other catalog programs as import records, read as a
// stream with libxml2's push parser: no network, no DTD loaded, no entity
// declared or expanded, so memory holds one record and nothing outside
// the file is ever read.
//
// Tellico   tellico > collection > entry: a field as <name>, a list as
//           <names><name>, a table as <tracks><track><column>, a date as
//           <name><year><month><day>; loans in borrowers > borrower > loan.
// GCstar    collection > item: fields as attributes or child elements, a
//           list as <name><line><col>; tracks as number, title, time.
// CLZ Music musicinfo > musiclist > music: a field as <name> text or
//           <name><displayname>, a list as <names><name><displayname>;
//           tracks in details > detail type="track".
// Data Crow data-crow-objects > music-album: fields as child elements,
//           lists flattened in <name-list>; tracks in music-track.
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "toolbox/import_source.h"
#include "toolbox/toolbox.h"

namespace vellora::toolbox {

namespace {

// The events of an XML stream, from libxml2's push parser with SAX
// callbacks of our own: no tree is built, no entity is declared or
// fetched (only the five predefined ones and character references are
// read), no DTD is loaded, nothing goes to the network. The events of one
// block of input are held at a time.
class XmlEvents {
 public:
  enum Kind { kStart, kEnd, kText };
  // Told each event as the parser meets it; name(), depth(), text() and
  // the attributes are valid during the call.
  struct Handler {
    virtual ~Handler() = default;
    virtual void Handle(Kind k) = 0;
  };

  XmlEvents(ByteInput& input, ImportFormat format) : input_(input), format_(format) {}
  void SetHandler(Handler* h) { handler_ = h; }

  // Parses the whole input from where it stands, telling the handler every
  // event; raises CatalogProblem when the input is not well formed.
  void Parse() {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    consumed_ = 0;
    error_.clear();
    inputError_.clear();
    handlerFailure_ = nullptr;
    stopped_ = false;
    // A new parser has a new dictionary, whose addresses mean other names.
    std::fill(std::begin(nameAt_), std::end(nameAt_), nullptr);
    open_ = 0;
    afterText_ = false;
    xmlSAXHandler sax{};
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = OnStart;
    sax.endElementNs = OnEnd;
    sax.characters = OnText;
    sax.cdataBlock = OnText;
    sax.serror = OnError;
    ctxt_ = xmlCreateIOParserCtxt(&sax, this, ReadBlock, nullptr, this, XML_CHAR_ENCODING_NONE);
    if (!ctxt_) throw CatalogProblem("THE XML FILE CANNOT BE READ");
    // No network, no DTD loaded, no entity substituted.
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    struct Free {
      xmlParserCtxtPtr& c;
      ~Free() {
        xmlFreeParserCtxt(c);
        c = nullptr;
      }
    } free{ctxt_};
    const int r = xmlParseDocument(ctxt_);
    if (handlerFailure_) std::rethrow_exception(handlerFailure_);
    if (stopped_) return;
    if (!inputError_.empty()) throw CatalogProblem(inputError_);
    if (r != 0 || !error_.empty() || !ctxt_->wellFormed)
      throw CatalogProblem(error_.empty() ? "THE XML FILE CANNOT BE READ" : error_);
  }

  // Ends the parse early (from a handler, on the parser's thread).
  void Stop() {
    stopped_ = true;
    if (ctxt_) xmlStopParser(ctxt_);
  }

  std::string_view name() const { return name_; }
  int depth() const { return depth_; }
  std::string_view text() const { return text_; }
  uint64_t line() const { return ctxt_ && ctxt_->input ? uint64_t(ctxt_->input->line) : 1; }
  // The attributes of the element just started, by local name.
  template <typename F>
  void Attributes(F&& each) {
    for (int i = 0; i < attributeCount_; ++i) {
      const char* begin = reinterpret_cast<const char*>(attributes_[5 * i + 3]);
      const char* end = reinterpret_cast<const char*>(attributes_[5 * i + 4]);
      each(Name(attributes_[5 * i]), std::string_view(begin, size_t(end - begin)));
    }
  }
  std::string Attribute(std::string_view name) {
    std::string out;
    Attributes([&](std::string_view n, std::string_view v) {
      if (n == name) out = v;
    });
    return out;
  }
  uint64_t position() const { return consumed_; }

 private:
  static std::string_view Name(const xmlChar* n) {
    return std::string_view(reinterpret_cast<const char*>(n));
  }
  // An element's name, which the parser keeps once in its dictionary: its
  // length is remembered by its address.
  std::string_view Interned(const xmlChar* n) {
    const size_t slot = (reinterpret_cast<uintptr_t>(n) >> 3) % kNameSlots;
    if (nameAt_[slot] != n) {
      nameAt_[slot] = n;
      nameLength_[slot] = std::strlen(reinterpret_cast<const char*>(n));
    }
    return std::string_view(reinterpret_cast<const char*>(n), nameLength_[slot]);
  }
  static constexpr size_t kNameSlots = 64;

  // Blanks between elements are no text. Blanks that do not follow text
  // are dropped: every value is taken without the blanks around it, and
  // blanks inside a text follow a piece of it.
  static bool AllBlank(const xmlChar* t, int n) {
    for (int i = 0; i < n; ++i)
      if (t[i] != ' ' && t[i] != '\n' && t[i] != '\t' && t[i] != '\r') return false;
    return true;
  }
  // A handler's exception must not pass through the C parser: it is kept,
  // the parser stopped, and the exception raised again once it returns.
  void Tell(Kind k) {
    if (!handler_ || stopped_) return;
    try {
      handler_->Handle(k);
    } catch (...) {
      handlerFailure_ = std::current_exception();
      Stop();
    }
  }
  static void OnStart(void* self, const xmlChar* local, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int count, int, const xmlChar** attributes) {
    auto* me = static_cast<XmlEvents*>(self);
    me->name_ = me->Interned(local);
    me->depth_ = me->open_++;
    me->attributeCount_ = count;
    me->attributes_ = attributes;
    me->afterText_ = false;
    me->Tell(kStart);
    me->attributeCount_ = 0;
  }
  static void OnEnd(void* self, const xmlChar* local, const xmlChar*, const xmlChar*) {
    auto* me = static_cast<XmlEvents*>(self);
    me->name_ = me->Interned(local);
    me->depth_ = --me->open_;
    me->afterText_ = false;
    me->Tell(kEnd);
  }
  // A text may come in pieces (around an entity, at a block's end); the
  // handlers join them.
  static void OnText(void* self, const xmlChar* text, int length) {
    auto* me = static_cast<XmlEvents*>(self);
    if (!me->afterText_ && AllBlank(text, length)) return;
    me->afterText_ = true;
    me->text_ = std::string_view(reinterpret_cast<const char*>(text), size_t(length));
    me->depth_ = me->open_;
    me->name_ = {};
    me->Tell(kText);
  }
  static void OnError(void* self, xmlErrorPtr e) {
    auto* me = static_cast<XmlEvents*>(self);
    if (!e || e->level < XML_ERR_ERROR || !me->error_.empty()) return;
    std::string message = e->message ? e->message : "error";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    me->error_ = "LINE " + std::to_string(e->line > 0 ? e->line : 1) + ": THE " +
                 FormatName(me->format_) + " FILE IS NOT WELL-FORMED XML (" +
                 Printable(message.substr(0, 120)) + "); NOTHING IMPORTED";
  }

  static int ReadBlock(void* self, char* to, int size) {
    auto* me = static_cast<XmlEvents*>(self);
    try {
      size_t got = me->input_.Read(to, static_cast<size_t>(size));
      me->consumed_ += got;
      return static_cast<int>(got);
    } catch (const CatalogProblem& e) {
      me->inputError_ = e.what();
      return -1;
    }
  }

  ByteInput& input_;
  ImportFormat format_;
  Handler* handler_ = nullptr;
  xmlParserCtxtPtr ctxt_ = nullptr;
  std::string_view name_, text_;
  int depth_ = 0, open_ = 0;
  int attributeCount_ = 0;
  const xmlChar** attributes_ = nullptr;
  const xmlChar* nameAt_[kNameSlots] = {};
  size_t nameLength_[kNameSlots] = {};
  bool afterText_ = false, stopped_ = false;
  std::exception_ptr handlerFailure_;
  std::string error_, inputError_;
  uint64_t consumed_ = 0;
};

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// "22/09/2009" or "9/22/2009" stays as it is; a date of year, month and
// day parts is written YYYY-MM-DD.
std::string DateOf(const std::string& year, const std::string& month, const std::string& day) {
  if (year.empty()) return {};
  auto two = [](const std::string& s) { return s.size() == 1 ? "0" + s : s; };
  std::string out = year;
  if (!month.empty()) out += "-" + two(month);
  if (!month.empty() && !day.empty()) out += "-" + two(day);
  return out;
}

// GCstar writes dates day first: "22/09/2009" is 2009-09-22.
std::string DayFirstDate(std::string_view s) {
  s = Trimmed(s);
  size_t a = s.find('/'), b = a == std::string_view::npos ? a : s.find('/', a + 1);
  if (b == std::string_view::npos) return std::string(s);
  return DateOf(std::string(s.substr(b + 1)), std::string(s.substr(a + 1, b - a - 1)),
                std::string(s.substr(0, a)));
}

// What the format readers share: the events, the record's text bound.
class XmlSource : public RecordSource, protected XmlEvents::Handler {
 public:
  XmlSource(std::unique_ptr<ByteInput> input, ImportFormat f, size_t limit)
      : RecordSource(std::move(input)), format_(f), xml_(*input_, f), limit_(limit) {
    xml_.SetHandler(this);
  }
  ImportFormat format() const override { return format_; }
  uint64_t position() const override { return xml_.position(); }
  // The parser runs on a thread of its own (all signals blocked), handing
  // whole records to this one through a short queue, so that parsing and
  // checking overlap; memory holds at most the queue's records.
  void ForEach(const std::function<void(const ImportRecord&)>& each) override {
    stop_ = false;
    ended_ = false;
    failure_ = nullptr;
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread parser([this] {
      try {
        filling_.clear();
        filling_.resize(kBatch);
        filled_ = 0;
        xml_.Parse();
        if (filled_) Hand();
      } catch (...) {
        std::lock_guard<std::mutex> lock(mu_);
        failure_ = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      cv_.notify_all();
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    auto finish = [&] {
      {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
        cv_.notify_all();
      }
      parser.join();
    };
    try {
      std::vector<ImportRecord> batch;
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(mu_);
          cv_.wait(lock, [&] { return !ready_.empty() || ended_; });
          if (ready_.empty()) break;
          std::swap(batch, ready_.front());
          ready_.pop_front();
          cv_.notify_all();
        }
        for (const ImportRecord& r : batch) each(r);
        std::lock_guard<std::mutex> lock(mu_);
        spare_.push_back(std::move(batch));
        batch.clear();
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    if (failure_) std::rethrow_exception(failure_);
  }

 protected:
  void Begin(ImportRecord& r) {
    r.Clear();
    r.line = xml_.line();
    bytes_ = 0;
  }
  void Value(ImportRecord& r, std::string_view column, std::string_view value) {
    value = Trimmed(value);
    const size_t at = Column(column);  // named even when empty, so it is known
    if (value.empty() || !Within(r, value.size())) return;
    Put(r, at, value);
  }
  // Appends the text just read, while the record stays within the limit.
  void Take(std::string& to) {
    if (Within(Current(), xml_.text().size())) to += xml_.text();
  }
  void AddTrack(ImportRecord& r, const ImportTrack& t) {
    if (Within(r, t.title.size() + t.artist.size() + t.length.size())) r.tracks.push_back(t);
  }
  // Whether the record's text stays within the limit; past it the record
  // keeps nothing and is refused.
  bool Within(ImportRecord& r, size_t more) {
    bytes_ += more;
    if (limit_ && bytes_ > limit_ && r.error.empty()) {
      r.error = "longer than " + std::to_string(limit_) + " bytes";
      for (size_t i = 0; i < r.size; ++i) r.values[i].clear();
      r.size = 0;
      r.tracks.clear();
    }
    return r.error.empty();
  }

  // The record being read: the next of the batch being filled, read in
  // place, so that a record handed back keeps its strings' memory.
  ImportRecord& Current() { return filling_[filled_]; }
  // The record read is whole: it joins the batch being filled, and a full
  // batch the queue, when there is room.
  void Ready() {
    if (stop_) return;
    if (++filled_ == kBatch) Hand();
  }
  // Hands the batch being filled on (and, at the end, what is left).
  void Hand() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ready_.size() < kQueued || stop_; });
    if (stop_) {
      // The reading stopped: nothing more is wanted.
      xml_.Stop();
      filled_ = 0;
      return;
    }
    // At the end, a batch is handed on short.
    filling_.resize(filled_);
    ready_.push_back(std::move(filling_));
    cv_.notify_all();
    filling_.clear();
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    filling_.resize(kBatch);
    filled_ = 0;
  }

  static constexpr size_t kBatch = 256;
  static constexpr size_t kQueued = 4;  // batches

  ImportFormat format_;
  XmlEvents xml_;
  size_t limit_;
  size_t bytes_ = 0;
  // Shared with the parser thread, under mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<ImportRecord>> ready_;
  std::vector<std::vector<ImportRecord>> spare_;
  std::vector<ImportRecord> filling_;  // the parser thread's: kBatch records
  size_t filled_ = 0;                  // of them whole
  std::atomic<bool> stop_ = false;     // also read by the parser thread without mu_
  bool ended_ = false;
  std::exception_ptr failure_;
};

class TellicoSource : public XmlSource {
 public:
  using XmlSource::XmlSource;

  std::vector<ImportLoan> LoansOf(const std::string& id) const override {
    auto it = loans_.find(id);
    return it == loans_.end() ? std::vector<ImportLoan>() : it->second;
  }

  void Handle(XmlEvents::Kind k) override {
    using K = XmlEvents;
    ImportRecord& r = Current();
    {
      const int d = xml_.depth();
      const std::string_view name = xml_.name();
      if (entryDepth_ < 0) {
        if (k == K::kStart && name == "entry") {
          entryDepth_ = d;
          Begin(r);
          r.id = xml_.Attribute("id");
        } else if (k == K::kStart && name == "field") {
          tableField_ = xml_.Attribute("name");
        } else if (k == K::kStart && name == "prop") {
          prop_ = xml_.Attribute("name");
          text_.clear();
          collect_ = true;
        } else if (k == K::kText) {
          // Only a prop's or a loan's text: the rest (images among them)
          // is no one's.
          if (collect_) Take(text_);
        } else if (k == K::kEnd && name == "prop") {
          collect_ = false;
          // The columns of a table of tracks, as the fields table names them.
          if (tableField_.rfind("track", 0) == 0 && prop_.rfind("column", 0) == 0) {
            std::string_view heading = Trimmed(text_);
            int n = std::atoi(prop_.c_str() + 6) - 1;
            if (n >= 0 && n < 16) {
              if (heading == "Title") titleColumn_ = n;
              if (heading == "Artist") artistColumn_ = n;
              if (heading == "Length") lengthColumn_ = n;
            }
          }
        } else if (k == K::kStart && name == "borrower") {
          borrower_ = xml_.Attribute("name");
        } else if (k == K::kStart && name == "loan") {
          loan_ = {borrower_, xml_.Attribute("loanDate"), xml_.Attribute("dueDate"), ""};
          loanEntry_ = xml_.Attribute("entryRef");
          loanId_ = xml_.Attribute("uid");
          text_.clear();
          collect_ = true;
        } else if (k == K::kEnd && name == "loan") {
          collect_ = false;
          loan_.note = std::string(Trimmed(text_));
          // A loan is read once: the same loan written twice is one.
          if (loanIds_
                  .insert(loanId_.empty() ? loanEntry_ + "/" + loan_.borrower + "/" + loan_.date
                                          : loanId_)
                  .second)
            loans_[loanEntry_].push_back(loan_);
        }
        return;
      }
      const int level = d - entryDepth_;
      if (k == K::kEnd && level == 0) {
        entryDepth_ = -1;
        Ready();
        return;
      }
      if (k == K::kStart) {
        if (level == 1) {
          field_ = name;
          text_.clear();
          childCount_ = 0;
          rows_.clear();
        } else if (level == 2) {
          child_ = name;
          childText_.clear();
          cells_.clear();
        } else if (level == 3) {
          columnText_.clear();
        }
      } else if (k == K::kText) {
        if (level == 2) Take(text_);
        if (level == 3) Take(childText_);
        if (level == 4) Take(columnText_);
      } else if (k == K::kEnd) {
        if (level == 3) {
          cells_.emplace_back(Trimmed(columnText_));
        } else if (level == 2) {
          if (!cells_.empty()) {
            rows_.push_back(cells_);
          } else {
            // The pairs are kept from entry to entry, so a list costs little.
            if (children_.size() == childCount_) children_.emplace_back();
            children_[childCount_].first = child_;
            children_[childCount_++].second = Trimmed(childText_);
          }
        } else if (level == 1) {
          EndField(r);
        }
      }
    }
  }

 private:
  void EndField(ImportRecord& r) {
    if (!rows_.empty()) {
      const std::string_view rowName = child_;
      if (rowName.rfind("track", 0) == 0) {
        auto at = [](const std::vector<std::string>& row, int i) {
          return i < static_cast<int>(row.size()) ? row[static_cast<size_t>(i)] : std::string();
        };
        for (const auto& row : rows_)
          AddTrack(r, {at(row, titleColumn_), at(row, artistColumn_), at(row, lengthColumn_)});
        Column(rowName);
      } else {
        for (const auto& row : rows_) Value(r, rowName, row.empty() ? "" : row[0]);
      }
      return;
    }
    if (childCount_) {
      std::string year, month, day;
      bool date = true;
      for (const auto& [n, v] : children_) {
        if (n == "year")
          year = v;
        else if (n == "month")
          month = v;
        else if (n == "day")
          day = v;
        else
          date = false;
      }
      if (date) {
        Value(r, field_, DateOf(year, month, day));
      } else {
        for (size_t i = 0; i < childCount_; ++i) Value(r, children_[i].first, children_[i].second);
      }
      return;
    }
    Value(r, field_, text_);
  }

  int entryDepth_ = -1;
  bool collect_ = false;  // outside the entries, the text of a prop or a loan is kept
  // Element names are views into the parser's dictionary, which lives as
  // long as the parse.
  std::string_view field_, child_;
  std::string tableField_, prop_, text_, childText_, columnText_;
  std::vector<std::pair<std::string_view, std::string>> children_;  // the first childCount_
  size_t childCount_ = 0;
  std::vector<std::string> cells_;  // of a table's row
  std::vector<std::vector<std::string>> rows_;
  int titleColumn_ = 0, artistColumn_ = 1, lengthColumn_ = 2;
  std::string borrower_, loanEntry_, loanId_;
  ImportLoan loan_;
  std::map<std::string, std::vector<ImportLoan>> loans_;  // by entry id
  std::set<std::string> loanIds_;
};

class GCstarSource : public XmlSource {
 public:
  using XmlSource::XmlSource;

  void Handle(XmlEvents::Kind k) override {
    using K = XmlEvents;
    ImportRecord& r = Current();
    {
      const int d = xml_.depth();
      if (itemDepth_ < 0) {
        if (k == K::kStart && xml_.name() == "item" && d == 1) {
          itemDepth_ = d;
          Begin(r);
          std::string borrower, lent;
          xml_.Attributes([&](std::string_view n, std::string_view v) {
            Value(r, n, v);
            if (n == "borrower") borrower = Trimmed(v);
            if (n == "lendDate") lent = Trimmed(v);
          });
          // "none" is GCstar's word for an item not lent.
          if (!borrower.empty() && borrower != "none")
            r.loans.push_back({borrower, DayFirstDate(lent), "", ""});
        }
        return;
      }
      const int level = d - itemDepth_;
      if (k == K::kEnd && level == 0) {
        itemDepth_ = -1;
        Ready();
        return;
      }
      if (k == K::kStart) {
        if (level == 1) field_ = xml_.name(), text_.clear(), lines_.clear();
        if (level == 2) cols_.clear();
        if (level == 3) col_.clear();
      } else if (k == K::kText) {
        if (level == 2) Take(text_);
        if (level == 4) Take(col_);
      } else if (k == K::kEnd) {
        if (level == 3) cols_.push_back(std::string(Trimmed(col_)));
        if (level == 2) lines_.push_back(cols_);
        if (level == 1) {
          if (lines_.empty()) {
            Value(r, field_, text_);
          } else if (field_ == "tracks") {
            // Number, title, time.
            for (const auto& line : lines_)
              AddTrack(r, {line.size() > 1 ? line[1] : "", "", line.size() > 2 ? line[2] : ""});
            Column(field_);
          } else {
            for (const auto& line : lines_) Value(r, field_, line.empty() ? "" : line[0]);
          }
        }
      }
    }
  }

 private:
  int itemDepth_ = -1;
  std::string field_, text_, col_;
  std::vector<std::string> cols_;
  std::vector<std::vector<std::string>> lines_;
};

class ClzSource : public XmlSource {
 public:
  using XmlSource::XmlSource;

  void Handle(XmlEvents::Kind k) override {
    using K = XmlEvents;
    ImportRecord& r = Current();
    {
      const int d = xml_.depth();
      const std::string_view name = xml_.name();
      if (musicDepth_ < 0) {
        if (k == K::kStart && name == "music" && d == 2) {
          musicDepth_ = d;
          Begin(r);
        }
        return;
      }
      const int level = d - musicDepth_;
      if (k == K::kEnd && level == 0) {
        musicDepth_ = -1;
        Ready();
        return;
      }
      if (field_ == "details" && level >= 2) {
        Track(r, k, name, d);
        if (k == K::kEnd && level == 1) field_.clear();
        return;
      }
      if (k == K::kStart) {
        if (level == 1) field_ = name, text_.clear(), nested_ = false;
        if (level == 2) child_ = name, childText_.clear(), nested_ = true;
        if (level == 3) grandchild_ = name, grandText_.clear();
      } else if (k == K::kText) {
        Take(level == 2 ? text_ : level == 3 ? childText_ : grandText_);
      } else if (k == K::kEnd) {
        if (level == 3 && grandchild_ == "displayname") Value(r, field_, grandText_);
        if (level == 2) {
          if (child_ == "displayname")
            Value(r, field_, childText_);
          else if (!Trimmed(childText_).empty())
            Value(r, field_ + "/" + child_, childText_);
        }
        if (level == 1) {
          if (!nested_) Value(r, field_, text_);
          field_.clear();
        }
      }
    }
  }

 private:
  // The tracks of details > detail type="disc" > details > detail
  // type="track", or of details > detail type="track".
  void Track(ImportRecord& r, XmlEvents::Kind k, std::string_view name, int d) {
    using K = XmlEvents;
    if (trackDepth_ < 0) {
      if (k == K::kStart && name == "detail" && xml_.Attribute("type") == "track") {
        trackDepth_ = d;
        track_ = {};
        artistTaken_ = false;
      }
      return;
    }
    const int level = d - trackDepth_;
    if (k == K::kEnd && level == 0) {
      trackDepth_ = -1;
      track_.title = std::string(Trimmed(track_.title));
      track_.length = std::string(Trimmed(track_.length));
      track_.artist = std::string(Trimmed(track_.artist));
      AddTrack(r, track_);
      return;
    }
    if (k == K::kStart) {
      if (level == 1) part_ = name;
      if (level == 3) inArtistName_ = part_ == "artists" && name == "displayname" && !artistTaken_;
    } else if (k == K::kText) {
      if (level == 2 && part_ == "title") Take(track_.title);
      if (level == 2 && part_ == "length") Take(track_.length);
      if (level == 4 && inArtistName_) Take(track_.artist);
    } else if (k == K::kEnd) {
      if (level == 3 && inArtistName_) artistTaken_ = true, inArtistName_ = false;
      if (level == 1) part_.clear();
    }
  }

  int musicDepth_ = -1, trackDepth_ = -1;
  bool nested_ = false, artistTaken_ = false, inArtistName_ = false;
  std::string field_, child_, grandchild_, text_, childText_, grandText_, part_;
  ImportTrack track_;
};

class DataCrowSource : public XmlSource {
 public:
  using XmlSource::XmlSource;

  void Handle(XmlEvents::Kind k) override {
    using K = XmlEvents;
    ImportRecord& r = Current();
    {
      const int d = xml_.depth();
      const std::string_view name = xml_.name();
      if (albumDepth_ < 0) {
        if (k == K::kStart && name == "music-album") {
          albumDepth_ = d;
          Begin(r);
          lender_.clear();
          lent_.clear();
          due_.clear();
          returned_.clear();
        }
        return;
      }
      const int level = d - albumDepth_;
      if (k == K::kEnd && level == 0) {
        albumDepth_ = -1;
        // Lent to someone and not yet back.
        if (!lender_.empty() && returned_.empty()) r.loans.push_back({lender_, lent_, due_, ""});
        Ready();
        return;
      }
      if (trackDepth_ >= 0 || (k == K::kStart && name == "music-track")) {
        Track(r, k, name, d);
        return;
      }
      if (k == K::kStart && level == 1) field_ = name, text_.clear(), nested_ = false;
      if (k == K::kStart && level > 1) nested_ = true;
      if (k == K::kText && level == 2) Take(text_);
      if (k == K::kEnd && level == 1) {
        if (!nested_) {
          Value(r, field_, text_);
          std::string v(Trimmed(text_));
          if (field_ == "lend-by") lender_ = v;
          if (field_ == "loan-start-date") lent_ = v;
          if (field_ == "due-date") due_ = v;
          if (field_ == "loan-end-date") returned_ = v;
        }
        field_.clear();
      }
    }
  }

 private:
  void Track(ImportRecord& r, XmlEvents::Kind k, std::string_view name, int d) {
    using K = XmlEvents;
    if (trackDepth_ < 0) {
      trackDepth_ = d;
      track_ = {};
      return;
    }
    const int level = d - trackDepth_;
    if (k == K::kEnd && level == 0) {
      trackDepth_ = -1;
      for (std::string* s : {&track_.title, &track_.artist, &track_.length})
        *s = std::string(Trimmed(*s));
      AddTrack(r, track_);
      return;
    }
    if (k == K::kStart && level == 1) part_ = name;
    if (k == K::kText && level == 2) {
      if (part_ == "title") Take(track_.title);
      if (part_ == "artists-list" || part_ == "artists-items-list") Take(track_.artist);
      if (part_ == "playlength") Take(track_.length);
    }
    if (k == K::kEnd && level == 1) part_.clear();
  }

  int albumDepth_ = -1, trackDepth_ = -1;
  bool nested_ = false;
  std::string field_, text_, part_, lender_, lent_, due_, returned_;
  ImportTrack track_;
};

}  // namespace

std::unique_ptr<RecordSource> OpenXmlSource(std::unique_ptr<ByteInput> input, ImportFormat f,
                                            size_t limit) {
  switch (f) {
    case ImportFormat::Tellico: return std::make_unique<TellicoSource>(std::move(input), f, limit);
    case ImportFormat::GCstar: return std::make_unique<GCstarSource>(std::move(input), f, limit);
    case ImportFormat::Clz: return std::make_unique<ClzSource>(std::move(input), f, limit);
    case ImportFormat::DataCrow:
      return std::make_unique<DataCrowSource>(std::move(input), f, limit);
    case ImportFormat::Csv: break;
  }
  throw CatalogProblem("NO XML READER FOR THE FORMAT");
}

}  // namespace vellora::toolbox
