// The command line of varnel-eigs, parsed in-process: what each form sets,
// and the usage errors, without running the tool.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../tools/varnel-eigs/options.hpp"

namespace {

using varnel_eigs::options;
using varnel_eigs::parse_options;

// Options are given in both spellings, the value as the next argument and after an equals sign, so
// one command line exercises both routes.
TEST(VarnelEigsOptions, EachFormSetsItsField)
{
    const options o = parse_options({"m.mtx", "--highest", "4", "--tol=1e-10", "--max-steps",
                                     "500", "--vectors=v.mtx", "--format", "json", "--seed=7",
                                     "--analysis", "standard"});
    EXPECT_EQ(o.matrix_path, "m.mtx");
    EXPECT_TRUE(o.highest);
    EXPECT_EQ(o.count, 4u);
    // Exact equality holds because the parser must round the text 1e-10 to the same double as the
    // literal.
    EXPECT_EQ(o.relative_tolerance, 1e-10);
    EXPECT_EQ(o.max_steps, 500u);
    EXPECT_EQ(o.vectors_path, "v.mtx");
    EXPECT_EQ(o.format, varnel_eigs::output_format::json);
    // ASSERT rather than EXPECT: the next line dereferences the optional, which is undefined when
    // it is empty.
    ASSERT_TRUE(o.seed.has_value());
    EXPECT_EQ(*o.seed, 7u);
    EXPECT_TRUE(o.standard_analysis);

    // A lone dash is accepted as the matrix path, not rejected as an unknown option. With nothing
    // else given, the fields checked below hold their defaults; max_steps 0 marks an absent
    // option, since a given --max-steps 1 is already refused.
    const options d = parse_options({"-"});
    EXPECT_EQ(d.matrix_path, "-");
    EXPECT_FALSE(d.highest);
    EXPECT_EQ(d.count, 6u);
    EXPECT_EQ(d.max_steps, 0u);
    EXPECT_FALSE(d.seed.has_value());
    // --interval takes two arguments, and the leading minus of -1.5 must not make it look like an
    // option.
    const options w = parse_options({"m.mtx", "--interval", "-1.5", "2e0", "--exact-count"});
    ASSERT_TRUE(w.interval.has_value());
    EXPECT_EQ(w.interval->first, -1.5);
    EXPECT_EQ(w.interval->second, 2.0);
    EXPECT_TRUE(w.exact_count);
    EXPECT_FALSE(d.interval.has_value());
    EXPECT_FALSE(d.exact_count);
    // Neither call names a matrix file, yet neither may throw, unlike the empty command line in
    // the next test.
    EXPECT_TRUE(parse_options({"--help"}).help);
    EXPECT_TRUE(parse_options({"--version"}).version);
}

TEST(VarnelEigsOptions, BadCommandLinesSayWhy)
{
    struct bad {
        std::vector<std::string> args;
        const char* says;
    };
    // Each text is a fragment of the message, so wording around it may change. 99999999999 is a
    // whole number but exceeds 32 bits (4294967295).
    const bad cases[] = {
        {{}, "no matrix file given"},
        {{"a.mtx", "b.mtx"}, "more than one matrix file"},
        {{"a.mtx", "--lowest"}, "--lowest needs a value"},
        {{"a.mtx", "--lowest", "0"}, "--lowest needs a whole number of at least 1"},
        {{"a.mtx", "--lowest", "-3"}, "not '-3'"},
        {{"a.mtx", "--lowest", "99999999999"}, "--lowest needs a whole number"},
        {{"a.mtx", "--lowest", "2", "--highest", "2"}, "give only one of --lowest and --highest"},
        {{"a.mtx", "--tol", "0"}, "--tol needs a positive number"},
        {{"a.mtx", "--tol=nan"}, "--tol needs a positive number"},
        {{"a.mtx", "--max-steps", "1"}, "of at least 2"},
        {{"a.mtx", "--vectors="}, "--vectors needs a file name"},
        {{"a.mtx", "--format", "xml"}, "--format is table, json or csv"},
        {{"a.mtx", "--analysis", "slow"}, "--analysis is fast or standard"},
        {{"a.mtx", "--colour"}, "unknown option --colour"},
        {{"a.mtx", "--interval", "1", "nan"}, "--interval needs a finite number, not 'nan'"},
        {{"a.mtx", "--interval", "1", "0"}, "--interval needs A <= B"},
        {{"a.mtx", "--interval", "0", "1", "--B", "b.mtx"}, "not with --lowest"},
        {{"a.mtx", "--interval", "0", "1", "--count-interval", "0", "1"}, "not with --lowest"},
        {{"a.mtx", "--count-interval", "1", "0"}, "--count-interval needs LOW <= HIGH"},
    };
    for (const bad& c : cases) {
        // Fresh for each case: if nothing is thrown it stays empty, no fragment is found in it,
        // and the check fails. Another exception type is not caught here and ends the test as a
        // failure.
        std::string said;
        try {
            parse_options(c.args);
        } catch (const varnel_eigs::usage_error& e) {
            said = e.what();
        }
        EXPECT_NE(said.find(c.says), std::string::npos)
            << "said '" << said << "', expected '" << c.says << "'";
    }
}

} // namespace
