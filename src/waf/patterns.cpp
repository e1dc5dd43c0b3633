// The built-in rule lists. The expressions are regular expressions as
// written: dots are wildcards, parentheses group, "?" makes the item before
// it optional.
#include "waf/injection.hpp"

namespace talora::waf {

// The list order is the reporting order: first_match returns the lowest matching index, so an
// early broad rule answers for later ones, and a text with "-1'" is reported as SQLi004, since it
// contains "'".
const PatternList& SQLiPatterns() {
    // Built once, on the first call, and shared by every later caller; the language makes that
    // first construction run once even when threads call at the same time. Several rules share the
    // code SQLi043, so the error names that code for any of them. In "information.squema" the dot
    // matches any one character, and "database()" holds an empty group, so it matches wherever
    // "database" appears.
    static const PatternList list({
        {"SQLi002", "sleep", "MYSQL"},
        {"SQLi004", "'", "MYSQL"},
        {"SQLi005", "--", "MYSQL"},
        {"SQLi006", "--+", "MYSQL"},
        {"SQLi007", "order", "MYSQL"},
        {"SQLi008", "1'", "MYSQL"},
        {"SQLi009", "-1'", "MYSQL"},
        {"SQLi010", "#-1'", "MYSQL"},
        {"SQLi011", "1--", "MYSQL"},
        {"SQLi012", "1=1", "MYSQL"},
        {"SQLi013", "database()", "MYSQL"},
        {"SQLi014", "information.squema", "MYSQL"},
        {"SQLi015", "conv('a',16,2)=conv('a',16,2)", "MYSQL"},
        {"SQLi016", "connection_id()=connection_id()", "MYSQL"},
        {"SQLi017", "crc32('MySQL')=crc32('MySQL')", "MYSQL"},
        {"SQLi018", "BINARY_CHECKSUM(123)=BINARY_CHECKSUM(123)", "MSSQL"},
        {"SQLi019", "@@CONNECTIONS>0", "MSSQL"},
        {"SQLi020", "@@CONNECTIONS=@@CONNECTIONS", "MSSQL"},
        {"SQLi021", "@@CPU_BUSY=@@CPU_BUSY", "MSSQL"},
        {"SQLi022", "USER_ID(1)=USER_ID(1)", "MSSQL"},
        {"SQLi023", "ROWNUM=ROWNUM", "ORACLE"},
        {"SQLi024", "RAWTOHEX('AB')=RAWTOHEX('AB')", "ORACLE"},
        {"SQLi025", "LNNVL(0=123)", "ORACLE"},
        {"SQLi026", "5::int=5", "POSTGRESQL"},
        {"SQLi027", "5::integer=5", "POSTGRESQL"},
        {"SQLi028", "pg_client_encoding()=pg_client_encoding()", "POSTGRESQL"},
        {"SQLi029", "get_current_ts_config()=get_current_ts_config()", "POSTGRESQL"},
        {"SQLi030", "quote_literal(42.5)=quote_literal(42.5)", "POSTGRESQL"},
        {"SQLi031", "current_database()=current_database()", "POSTGRESQL"},
        {"SQLi032", "sqlite_version()=sqlite_version()", "SQLITE"},
        {"SQLi033", "last_insert_rowid()>1", "SQLITE"},
        {"SQLi034", "last_insert_rowid()=last_insert_rowid()", "SQLITE"},
        {"SQLi035", "val(cvar(1))=1", "MSACCESS"},
        {"SQLi036", "IIF(ATN(2)>0,1,0)BETWEEN2AND0", "MSACCESS"},
        {"SQLi037", "cdbl(1)=cdbl(1)", "MSACCESS"},
        {"SQLi038", "1337=1337", "MSACCESS,SQLITE,POSTGRESQL,ORACLE,MSSQL,MYSQL"},
        {"SQLi039", "'i'='i'", "MSACCESS,SQLITE,POSTGRESQL,ORACLE,MSSQL,MYSQL"},
        {"SQLi040", "group_concat", "MYSQL"},
        {"SQLi041", "schemata", "MYSQL"},
        {"SQLi042", "0x7c,data,0x7C", "MYSQL"},
        {"SQLi043", "0x3a", "MYSQL"},
        {"SQLi043", "dbms_xmlgen", "ORACLE"},
        {"SQLi043", "xmlelement", "ORACLE"},
        {"SQLi043", "CTXSYS.DRITHSX.SN", "ORACLE"},
        {"SQLi043", "getmappingxpath", "ORACLE"},
        {"SQLi043", "utl_inaddr.get_host_name", "ORACLE"},
        {"SQLi043", "getstringval", "ORACLE"},
    });
    return list;
}

// The URI rules follow the same first-match order: a URI containing "/etc/passwd" also contains
// "/etc/" and is reported as LFIi318, and the four LFIi324 rules all report one code.
const PatternList& LFIPatterns() {
    // Percent sequences such as "%00" and "%252f%252f" match only where the text still holds them
    // literally, not where they have been decoded to other bytes.
    static const PatternList list({
        {"LFIi301", "../../", "url"},
        {"LFIi302", "%5C..", "url"},
        {"LFIi303", "=http://", "url"},
        {"LFIi304", "php://filter", "url"},
        {"LFIi305", "convert.base64-decode", "url"},
        {"LFIi306", "data://plain/text", "url"},
        {"LFIi307", "zlib.inflate", "url"},
        {"LFIi308", "php://", "url"},
        {"LFIi309", "expect://", "url"},
        {"LFIi310", "glob://", "url"},
        {"LFIi311", "ssh2://", "url"},
        {"LFIi312", "file://", "url"},
        {"LFIi313", "show_source", "url"},
        {"LFIi314", "system(", "url"},
        {"LFIi315", "zip://", "url"},
        {"LFIi316", "<?php", "url"},
        {"LFIi317", "phar://", "url"},
        {"LFIi318", "/etc/", "url"},
        {"LFIi319", "/passwd/", "url"},
        {"LFIi320", "%c0%ae%c0%ae", "url"},
        {"LFIi321", "%00", "url"},
        {"LFIi322", "/%5C..", "url"},
        {"LFIi323", "%252f%252f", "url"},
        {"LFIi324", "bash -i", "url"},
        {"LFIi324", "/etc/passwd", "url"},
        {"LFIi324", "xxd", "url"},
        {"LFIi324", "2f6574632f706173737764", "url"},
    });
    return list;
}

}  // namespace talora::waf
