/*
 * Exercises a collection that keeps items in insertion order from position 1 and finds them by
 * position or by an optional key, ignoring case. Most tests start from ThreeItems, change the
 * collection, then compare order, count and lookups; ExpectError runs a call that must be refused.
 * Further tests cover when removed items are destroyed, enumeration while the collection changes,
 * and lookup as it grows. Positions shift down after a removal while keys stay with their items,
 * so many checks look at both.
 */
#include "platform/automation/KeyedCollection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace LqsPackage2 {
namespace {

using Strings = KeyedCollection<std::string>;

std::vector<std::string> Items(const Strings& c) { return {c.begin(), c.end()}; }

// Only the start of the description is compared, so a caller can leave out the part that varies.
// An exception of another type is not caught here and fails the test.
void ExpectError(std::int32_t number, const std::string& descriptionStart,
                 const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "expected error " << number;
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.Number(), number);
    EXPECT_EQ(e.Source(), "LqsPackage2");
    // With a start position of 0, rfind can match only at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(e.Description().rfind(descriptionStart, 0), 0U) << e.Description();
  }
}

// The middle item has no key, so key and position cannot be confused: "K3" is the second key but
// belongs to position 3.
Strings ThreeItems() {
  Strings c;
  c.Add("one", "K1");
  c.Add("two");
  c.Add("three", "K3");
  return c;
}

TEST(KeyedCollection, KeepsInsertionOrderFromOne) {
  Strings c = ThreeItems();
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(c.Item(1), "one");
  EXPECT_EQ(c.Item(2), "two");
  EXPECT_EQ(c.Item(3), "three");
  EXPECT_EQ(c.Item(KeyOrIndex(3)), "three");
  EXPECT_EQ(c.Key(2), "");
  EXPECT_EQ(Items(c), (std::vector<std::string>{"one", "two", "three"}));
}

TEST(KeyedCollection, FindsKeysWithoutRegardToCase) {
  Strings c = ThreeItems();
  c.Add("umlaut", "ÄBC");
  EXPECT_EQ(c.Item("k3"), "three");
  EXPECT_EQ(c.Item(KeyOrIndex("k1")), "one");
  EXPECT_EQ(c.Item(std::string("äbc")), "umlaut");
  EXPECT_TRUE(c.Exists("äBc"));
  // An empty key means no key, so it is not found even though "two" was added without one.
  EXPECT_FALSE(c.Exists(""));
  EXPECT_EQ(c.IndexOf("K3"), 3);
  // 0 can stand for "not found" because positions start at 1.
  EXPECT_EQ(c.IndexOf("nope"), 0);
  EXPECT_EQ(c.Key(4), "ÄBC");  // the key as it was given
}

TEST(KeyedCollection, RefusesAKeyInUseAndAddsNothing) {
  Strings c = ThreeItems();
  c.Add("sharp", "straße");
  c.Add("capital", "STRASSE");  // full folding would equate these; simple folding does not
  ExpectError(457, "This key is already associated with an element of this collection",
              [&] { c.Add("again", "k1"); });
  c.Add("umlaut", "ÄBC");
  ExpectError(457, "This key is already associated", [&] { c.Add("again", "äbc"); });
  // Three first items plus "sharp", "capital" and "umlaut" make six; the two refused calls added
  // nothing.
  EXPECT_EQ(c.Count(), 6);
  EXPECT_EQ(c.Item(6), "umlaut");
  EXPECT_EQ(c.Item("STRASSE"), "capital");
  EXPECT_EQ(c.Item("k1"), "one");
}

// A missing key raises 5 and a position outside the range raises 9, from Item and Remove alike.
TEST(KeyedCollection, RefusesMissingKeysAndPositionsOutsideTheRange) {
  Strings c = ThreeItems();
  ExpectError(5, "Invalid procedure call or argument", [&] { c.Item("missing"); });
  ExpectError(5, "Invalid procedure call or argument", [&] { c.Item(""); });
  ExpectError(5, "Invalid procedure call or argument", [&] { c.Remove("missing"); });
  ExpectError(9, "Subscript out of range: index 0 is outside 1 to 3", [&] { c.Item(0); });
  ExpectError(9, "Subscript out of range: index 4", [&] { c.Item(4); });
  ExpectError(9, "Subscript out of range: index -1", [&] { c.Remove(-1); });
  ExpectError(9, "Subscript out of range", [&] { c.Remove(4); });
  EXPECT_EQ(c.Count(), 3);
  Strings empty;
  // The range in the message runs from 1 to the count, so for an empty collection it reads "1 to
  // 0".
  ExpectError(9, "Subscript out of range: index 1 is outside 1 to 0", [&] { empty.Item(1); });
}

TEST(KeyedCollection, RemoveKeepsTheOrderAndFreesTheKey) {
  Strings c = ThreeItems();
  c.Add("four", "K4");
  c.Remove("k1");
  EXPECT_EQ(Items(c), (std::vector<std::string>{"two", "three", "four"}));
  // "three" moved to position 2 when "one" went, so this removes the item keyed "K3".
  c.Remove(2);
  EXPECT_EQ(Items(c), (std::vector<std::string>{"two", "four"}));
  EXPECT_FALSE(c.Exists("K3"));
  EXPECT_EQ(c.IndexOf("k4"), 2);
  c.Add("new three", "k3");  // a removed key can be used again
  EXPECT_EQ(c.Item(3), "new three");
  // The list is now "two", "four", "new three". Removing "K4" and then position 1 leaves only the
  // last.
  c.Remove(KeyOrIndex("K4"));
  c.Remove(KeyOrIndex(1));
  EXPECT_EQ(Items(c), (std::vector<std::string>{"new three"}));
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_FALSE(c.Exists("k3"));
}

TEST(KeyedCollection, ReleasesItemsItRemoves) {
  KeyedCollection<std::shared_ptr<int>> c;
  auto item = std::make_shared<int>(7);
  c.Add(item, "a");
  c.Add(item);
  // One reference is the test's own and two are the collection's, since the same item may be added
  // twice.
  EXPECT_EQ(item.use_count(), 3);
  c.Remove("A");
  EXPECT_EQ(item.use_count(), 2);
  c.Clear();
  EXPECT_EQ(item.use_count(), 1);
}

// An item's destructor may look at the collection that held it (a child
// asking its parent); it must find the collection without the item, never
// half torn down.
TEST(KeyedCollection, ReleasesItemsOnlyOnceTheCollectionIsConsistent) {
  struct Probe {
    const KeyedCollection<std::shared_ptr<Probe>>* owner;
    std::vector<std::int32_t>* counts;
    // Counts the non-null items still reachable through the owner and records that number, or -1
    // if Count() disagrees. A slot already emptied but not yet taken out would therefore show up
    // as -1.
    ~Probe() {
      std::int32_t visible = 0;
      for (const auto& item : *owner) visible += item ? 1 : 0;
      counts->push_back(owner->Count() == visible ? visible : -1);
    }
  };
  // Locals are destroyed in reverse order, so counts goes before c. The Clear below has to destroy
  // the last probes, because one left in c would write to a vector that no longer exists.
  KeyedCollection<std::shared_ptr<Probe>> c;
  std::vector<std::int32_t> counts;
  for (const char* key : {"a", "b", "c", "d"}) c.Add(std::shared_ptr<Probe>(new Probe{&c, &counts}), key);
  c.Remove("b");
  c.Remove(1);
  c.Clear();
  // Four items less "b" leave 3, less the first leave 2. Clear destroys the other two only after
  // the collection is empty, so both see 0.
  EXPECT_EQ(counts, (std::vector<std::int32_t>{3, 2, 0, 0}));
}

TEST(KeyedCollection, EnumeratorIsASnapshot) {
  Strings c = ThreeItems();
  Enumerator<std::string> e = c.NewEnum();
  c.Remove(1);
  c.Add("late");
  std::vector<std::string> seen;
  std::string item;
  while (e.Next(item)) seen.push_back(item);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_FALSE(e.Next(item));
  // A Next that fails leaves the caller's variable as it was.
  EXPECT_EQ(item, "three");
  e.Reset();
  EXPECT_TRUE(e.Skip(2));
  ASSERT_TRUE(e.Next(item));
  EXPECT_EQ(item, "three");
  // After Skip(2) and one Next all three items are used up, so there is nothing left to skip.
  EXPECT_FALSE(e.Skip(1));
}

// Small collections are searched item by item and larger ones through an
// index made as they grow: keys given before and after that point, with
// items without a key among them, are all found, refused twice and freed
// on removal alike.
TEST(KeyedCollection, KeysAreFoundOnBothSidesOfTheGrowthToAnIndex) {
  Strings c;
  for (int i = 1; i <= 20; ++i) {
    c.Add("item" + std::to_string(i), i % 3 == 0 ? std::string() : "Key" + std::to_string(i));
    // All keys so far are looked up again after each addition, so the test does not depend on the
    // size at which the index is made, as long as it is within 20 items.
    for (int k = 1; k <= i; ++k) {
      const std::string key = "KEY" + std::to_string(k);
      SCOPED_TRACE(key + " with " + std::to_string(i) + " items");
      EXPECT_EQ(c.Exists(key), k % 3 != 0);
      EXPECT_EQ(c.IndexOf(key), k % 3 == 0 ? 0 : k);
    }
  }
  ExpectError(457, "This key is already associated", [&] { c.Add("again", "key1"); });
  c.Remove("key2");
  EXPECT_FALSE(c.Exists("key2"));
  // Removing from the front of an indexed collection moves every later
  // item; by key each is still found, at its new position.
  c.Remove(4);  // item5
  for (int k = 1; k <= 20; ++k) {
    // These have no key or were removed above.
    if (k % 3 == 0 || k == 2 || k == 5) continue;
    const std::string key = "key" + std::to_string(k);
    SCOPED_TRACE(key);
    EXPECT_EQ(c.Item(key), "item" + std::to_string(k));
    EXPECT_EQ(c.Item(c.IndexOf(key)), "item" + std::to_string(k));
    EXPECT_EQ(c.Key(c.IndexOf(key)), "Key" + std::to_string(k));
  }
  c.Add("back", "key2");
  EXPECT_EQ(c.Item("KEY2"), "back");
  // 20 items less two removed leave 18, so the new one stands at position 19, not at the old place
  // of "key2".
  EXPECT_EQ(c.IndexOf("KEY2"), 19);
  EXPECT_EQ(c.Count(), 19);
}

TEST(KeyedCollection, ManyKeyedItems) {
  Strings c;
  // Comparing each new key with all earlier ones would take about 5 billion comparisons at this
  // size, so a lookup that stopped using the index would show as a very slow test.
  constexpr std::int32_t kCount = 100000;
  for (std::int32_t i = 1; i <= kCount; ++i) c.Add(std::to_string(i), "Key" + std::to_string(i));
  EXPECT_EQ(c.Count(), kCount);
  EXPECT_EQ(c.Item("KEY77777"), "77777");
  EXPECT_EQ(c.Item(kCount), std::to_string(kCount));
  c.Remove("key1");
  EXPECT_EQ(c.Item(1), "2");
  // Removing the first item moves the last one down by one, to 99999.
  EXPECT_EQ(c.IndexOf("key100000"), kCount - 1);
}

}  // namespace
}  // namespace LqsPackage2
