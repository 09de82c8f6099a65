/*
 * Pins the texts and error numbers that go with package error codes. One table of codes is looked
 * up three ways, through a created PackageErrors object, through the predeclared instance and
 * through modPackageErrors, and the three must agree. The raising tests then catch the
 * AutomationError and check that its number is the code added to a fixed base, with source and
 * text carried along. Callers convert between code and number by that sum alone, so the base must
 * not move.
 */
#include "src/support/PackageErrors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/automation/AutomationError.h"
#include "src/support/Enumerations.h"
#include "src/support/modPackageErrors.h"

namespace LqsPackage2 {
namespace {

TEST(PackageErrors, DescriptionOfEveryCode) {
  struct Case {
    std::int32_t code;
    const char* message;
  } cases[] = {
      {40000, "Unable to open the file excusivly"},
      {40001, "Unable to overwrite the file"},
      {40002, "File not found"},
      {40003, "File has already been sent out in a package"},
      {40004, "File already returned in a return package"},
      {40005, "Invalid operation for the package object use state"},
      {40006, "Invalid operation for this type of file"},
      {40007, "Unknown Error Code : 40007"},
      {40008, "Unknown Error Code : 40008"},
      {40009, "Project already set for this package"},
      {40010, "Package does not come from this project"},
      {40011, "Must set Project before importing package data"},
      {40012, "Unknown Error Code : 40012"},
      {0, "Unknown Error Code : 0"},
      {-1, "Unknown Error Code : -1"},
      {std::numeric_limits<std::int32_t>::min(), "Unknown Error Code : -2147483648"},
      {std::numeric_limits<std::int32_t>::max(), "Unknown Error Code : 2147483647"},
  };
  const auto errors = PackageErrors::Create();
  for (const Case& c : cases) {
    // The cast lets values that no enumerator names, such as -1 or 40007, pass through the typed
    // interface; they must come back as the unknown-code text with the number in decimal.
    const auto code = static_cast<qsPackageError>(c.code);
    EXPECT_EQ(errors->PackageErrorDescription(code), c.message) << c.code;
    EXPECT_EQ(PackageErrorsApp().PackageErrorDescription(code), c.message) << c.code;
    EXPECT_EQ(modPackageErrors::PackageErrorMessage(c.code), c.message) << c.code;
  }
}

TEST(PackageErrors, ThePredeclaredInstanceIsOnePerThread) {
  EXPECT_EQ(&PackageErrorsApp(), &PackageErrorsApp());
  // Addresses are compared, so a created object has to be distinct from the predeclared one even
  // though both give the same texts.
  EXPECT_NE(PackageErrors::Create().get(), &PackageErrorsApp());
}

// The base is -2147221504, or 0x80040000. Code 40005 is 0x9C45, which gives 0x80049C45; code -1
// gives -2147221505, so negative codes are added like others.
TEST(RaisePackageError, CarriesNumberSourceAndMessage) {
  struct Case {
    std::int32_t code;
    const char* source;
    std::int32_t number;
    const char* description;
  } cases[] = {
      {qsPackageErrorInvalidOperationForUse, "LqsPackage2.Package.AlreadyImported",
       static_cast<std::int32_t>(0x80049C45U), "Invalid operation for the package object use state"},
      {qsPackageErrorInvalidOperationForNetworkContainer, "LqsPackage2.PackageContainer.BuildContainer",
       -2147221504 + 40008, "Unknown Error Code : 40008"},
      {qsPackageErrorUnableToOpenFile, "", -2147221504 + 40000, "Unable to open the file excusivly"},
      {-1, "x", -2147221505, "Unknown Error Code : -1"},
  };
  for (const Case& c : cases) {
    try {
      modPackageErrors::RaisePackageError(c.code, c.source);
      ADD_FAILURE() << "no error for " << c.code;
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.Number(), c.number) << c.code;
      EXPECT_EQ(e.Number() - modPackageErrors::kObjectErrorBase, c.code);
      EXPECT_EQ(e.Source(), c.source);
      EXPECT_EQ(e.Description(), c.description);
    }
  }
}

// A host compares a caught error's number with the public helper's.
TEST(PackageErrorNumber, IsTheNumberARefusalWithTheCodeCarries) {
  for (const qsPackageError code : {qsPackageErrorUnableToOpenFile, qsPackageErrorInvalidOperationForUse,
                                    qsPackageErrorProjectNotSet}) {
    try {
      modPackageErrors::RaisePackageError(code, "src");
    } catch (const AutomationError& e) {
      EXPECT_EQ(PackageErrorNumber(code), e.Number()) << code;
    }
  }
  EXPECT_EQ(PackageErrorNumber(qsPackageErrorInvalidOperationForUse), static_cast<std::int32_t>(0x80049C45U));
}

// The base is negative, so only very low codes leave the 32-bit range: -262144 still fits, while
// the minimum does not. The error then comes from the number's calculation, so its source is not
// the "src" passed in.
TEST(RaisePackageError, ACodeWithoutAnErrorNumberRaisesOverflow) {
  try {
    modPackageErrors::RaisePackageError(std::numeric_limits<std::int32_t>::min(), "src");
  } catch (const AutomationError& e) {
    EXPECT_EQ(e.Number(), 6);
    EXPECT_EQ(e.Source(), "modPackageErrors.PackageErrorNumber");
    EXPECT_EQ(e.Description(), "Overflow: package error code -2147483648 has no error number");
    // Returning here keeps the failure below for the case that nothing was thrown.
    return;
  }
  ADD_FAILURE() << "no error";
}

}  // namespace
}  // namespace LqsPackage2
