// The old glibc entry points that the plug-in's link binds (core/glibc_floor.cpp)
// must behave exactly like the current ones they stand in for, on every target.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "core/glibc_floor.h"
#include "support/scratch.h"

// Sanitizer builds link the plug-in without the wrappers, so there is nothing
// of theirs to compare.
#if defined(GLIBC_FLOOR_BASE) && !defined(GLIBC_FLOOR_SANITIZED)

namespace {

// Two NaNs count as equal whatever their sign or payload. Everything else is compared byte by
// byte, because == would accept 0.0 for -0.0 and hide a lost sign.
template <typename T>
bool sameBits(T a, T b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(GlibcFloor, OldMathEntryPointsGiveTheSameBits) {
    // Ordinary values, the edges where the old SVID wrappers step in
    // (overflow, underflow, poles, domain errors) and the non-finite inputs.
    const double xs[] = {0.0,    -0.0, 1e-310, 0.3,   1.0,  2.0,  7.25,  709.0, 710.0,
                         -745.5, -1.0, -0.5,   1e300, -2.0, kInf, -kInf, kNaN};
    // The exponents meet the bases at the special cases: -1 and -3 give signed poles at the two
    // zeros, 2.5 on a negative base is a domain error, and 2 ^ 1075 overflows a double.
    const double ys[] = {0.0, -0.0, 0.5, 1.0, 3.0, -1.0, -3.0, 2.5, 1e10, -1e10, 1075.0, kInf, -kInf, kNaN};
    for (double x : xs) {
        EXPECT_TRUE(sameBits(__wrap_exp(x), std::exp(x))) << x;
        EXPECT_TRUE(sameBits(__wrap_exp2(x), std::exp2(x))) << x;
        EXPECT_TRUE(sameBits(__wrap_log(x), std::log(x))) << x;
        EXPECT_TRUE(sameBits(__wrap_log2(x), std::log2(x))) << x;
        // The float functions reach their limits on other inputs than the double ones. exp(709)
        // still fits a double but overflows a float, and 1e-310 becomes zero when narrowed. The
        // float argument also makes std::exp and the rest pick their float overloads.
        const float xf = static_cast<float>(x);
        EXPECT_TRUE(sameBits(__wrap_expf(xf), std::exp(xf))) << x;
        EXPECT_TRUE(sameBits(__wrap_exp2f(xf), std::exp2(xf))) << x;
        EXPECT_TRUE(sameBits(__wrap_logf(xf), std::log(xf))) << x;
        EXPECT_TRUE(sameBits(__wrap_log2f(xf), std::log2(xf))) << x;
        for (double y : ys) {
            EXPECT_TRUE(sameBits(__wrap_pow(x, y), std::pow(x, y))) << x << " ^ " << y;
            const float yf = static_cast<float>(y);
            EXPECT_TRUE(sameBits(__wrap_powf(xf, yf), std::pow(xf, yf))) << x << " ^ " << y;
        }
    }
}

// mkdtemp overwrites the XXXXXX in the string's own buffer, so the returned path is the folder
// that was really made. An empty string means failure, which the caller must check before building
// paths on it.
std::string scratchFolder() {
    std::string folder = testsupport::scratchPath("glibc-floor-XXXXXX");
    if (!mkdtemp(folder.data())) return std::string();
    return folder;
}

// A template, so that struct stat and struct stat64 share one list of fields. The text in what
// names the call and path in a failure message.
template <typename Status>
void expectSameStatus(const Status& a, const Status& b, const std::string& what) {
    EXPECT_EQ(a.st_dev, b.st_dev) << what;
    EXPECT_EQ(a.st_ino, b.st_ino) << what;
    EXPECT_EQ(a.st_mode, b.st_mode) << what;
    EXPECT_EQ(a.st_nlink, b.st_nlink) << what;
    EXPECT_EQ(a.st_size, b.st_size) << what;
    EXPECT_EQ(a.st_mtime, b.st_mtime) << what;
}

TEST(GlibcFloor, OldStatEntryPointsReadTheSameStatus) {
    const std::string folder = scratchFolder();
    ASSERT_FALSE(folder.empty());
    const std::string file = folder + "/take.wav";
    const std::string link = folder + "/link.wav";
    const std::string missing = folder + "/missing.wav";
    {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string bytes(12345, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        // Closing flushes the buffered bytes, so the file has its full 12345 bytes before its
        // status is read.
        std::fclose(f);
    }
    // The target is relative and resolves against the link's own folder, so it reaches take.wav
    // wherever the scratch folder lies.
    ASSERT_EQ(symlink("take.wav", link.c_str()), 0);

    for (const std::string& path : {folder, file, link}) {
        // Both structures start zeroed, so a wrapper that returned 0 without filling its result
        // would differ from the current call.
        struct stat64 old64 {
        }, now64{};
        ASSERT_EQ(__wrap_stat64(path.c_str(), &old64), 0) << path << ": " << std::strerror(errno);
        ASSERT_EQ(stat64(path.c_str(), &now64), 0) << path;
        expectSameStatus(old64, now64, "stat64 " + path);
        ASSERT_EQ(__wrap_lstat64(path.c_str(), &old64), 0) << path;
        ASSERT_EQ(lstat64(path.c_str(), &now64), 0) << path;
        expectSameStatus(old64, now64, "lstat64 " + path);

        struct stat old32 {
        }, now32{};
        ASSERT_EQ(__wrap_stat(path.c_str(), &old32), 0) << path << ": " << std::strerror(errno);
        ASSERT_EQ(stat(path.c_str(), &now32), 0) << path;
        expectSameStatus(old32, now32, "stat " + path);
        ASSERT_EQ(__wrap_lstat(path.c_str(), &old32), 0) << path;
        ASSERT_EQ(lstat(path.c_str(), &now32), 0) << path;
        expectSameStatus(old32, now32, "lstat " + path);
    }
    // Agreement alone would not notice both calls being wrong alike, so known facts are checked
    // too: type, size, and that lstat reports the link and not its target.
    struct stat64 status {};
    ASSERT_EQ(__wrap_stat64(file.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_size, 12345);
    ASSERT_EQ(__wrap_lstat64(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    ASSERT_EQ(__wrap_stat64(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));

    // Cleared first, so the ENOENT below can only come from this call and not from an earlier
    // failure.
    errno = 0;
    EXPECT_EQ(__wrap_stat64(missing.c_str(), &status), -1);
    EXPECT_EQ(errno, ENOENT);

    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat64 old64 {
    }, now64{};
    ASSERT_EQ(__wrap_fstat64(fd, &old64), 0) << std::strerror(errno);
    ASSERT_EQ(fstat64(fd, &now64), 0);
    expectSameStatus(old64, now64, "fstat64");
    struct stat old32 {
    }, now32{};
    ASSERT_EQ(__wrap_fstat(fd, &old32), 0) << std::strerror(errno);
    ASSERT_EQ(fstat(fd, &now32), 0);
    expectSameStatus(old32, now32, "fstat");
    close(fd);
    // The descriptor was closed just above, so its number is now invalid and the wrapper must pass
    // on EBADF as well as -1.
    errno = 0;
    EXPECT_EQ(__wrap_fstat64(fd, &old64), -1);
    EXPECT_EQ(errno, EBADF);

    // The link and the file go first, since rmdir removes only an empty folder.
    unlink(link.c_str());
    unlink(file.c_str());
    rmdir(folder.c_str());
}

TEST(GlibcFloor, OldDladdrFindsTheSameFile) {
    // A function of the C library and one of this program.
    const void* addresses[] = {reinterpret_cast<const void*>(&std::strlen),
                               reinterpret_cast<const void*>(&scratchFolder)};
    for (const void* address : addresses) {
        Dl_info old{}, now{};
        // Unlike the stat family, dladdr reports success with a nonzero value.
        ASSERT_NE(__wrap_dladdr(address, &old), 0);
        ASSERT_NE(dladdr(address, &now), 0);
        // EXPECT_STREQ treats two null pointers as equal, so a missing name has to be ruled out
        // first.
        ASSERT_NE(old.dli_fname, nullptr);
        EXPECT_STREQ(old.dli_fname, now.dli_fname);
        EXPECT_EQ(old.dli_fbase, now.dli_fbase);
    }
}

}  // namespace

#endif
