#include "model/literales.hpp"

#include "platform/json/writer.hpp"

namespace talora::model {

namespace {

bool EsLetra(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80; }
bool EsDigito(unsigned char c) { return c >= '0' && c <= '9'; }
// Characters PostgreSQL takes as part of an identifier.
bool EsIdentificador(unsigned char c) { return EsLetra(c) || EsDigito(c) || c == '$'; }

// Reads a statement token by token, keeping the state its database would be
// in. Characters past the end of the text count as absent, so the state at
// the end is the state before whatever gets written there.
class Lector {
public:
    Lector(std::string_view t, Dialecto d) : t_(t), d_(d) {}

    const Estado& estado() const { return e_; }
    size_t posicion() const { return i_; }
    bool fin() const { return i_ >= t_.size(); }

    // Consumes one token.
    void Avanzar() {
        if (!e_.dolares.empty() && t_[i_] == '$' && CerrarDolar()) return;
        switch (e_.zona) {
            case Zona::codigo: Codigo(); return;
            case Zona::literal:
            case Zona::comillas:
            case Zona::identificador: Citado(); return;
            case Zona::linea: Linea(); return;
            case Zona::bloque: Bloque(); return;
        }
    }

private:
    char En(size_t k) const { return i_ + k < t_.size() ? t_[i_ + k] : '\0'; }
    bool Hay(size_t k) const { return i_ + k < t_.size(); }

    void Abrir(Zona z, char cierre, bool barra) {
        e_.zona = z;
        e_.cierre = cierre;
        e_.barra = barra;
        ++i_;
    }

    void Codigo() {
        const char c = t_[i_];
        if (d_ == Dialecto::json) {
            if (c == '"') return Abrir(Zona::literal, '"', true);
            ++i_;
            return;
        }
        if (c == '\'') return Abrir(Zona::literal, '\'', d_ == Dialecto::mysql || PrefijoE());
        if (c == '"') return Abrir(Zona::comillas, '"', d_ == Dialecto::mysql);
        if (c == '`' && d_ == Dialecto::mysql) return Abrir(Zona::identificador, '`', false);
        if (c == '[' && d_ == Dialecto::sqlserver) return Abrir(Zona::identificador, ']', false);
        if (c == '-' && En(1) == '-') {
            // MySQL wants a blank or control character (or the end) after "--".
            if (d_ != Dialecto::mysql || !Hay(2) || static_cast<unsigned char>(En(2)) <= ' ') {
                e_.zona = Zona::linea;
                i_ += 2;
                return;
            }
        }
        if (c == '#' && d_ == Dialecto::mysql) {
            e_.zona = Zona::linea;
            ++i_;
            return;
        }
        if (c == '/' && En(1) == '*') {
            e_.zona = Zona::bloque;
            e_.bloques = 1;
            i_ += 2;
            return;
        }
        if (c == '$' && d_ == Dialecto::postgres && AbrirDolar()) return;
        ++i_;
    }

    // E'...' (not part of a longer name) turns backslash escapes on.
    bool PrefijoE() const {
        if (d_ != Dialecto::postgres || i_ == 0) return false;
        const char p = t_[i_ - 1];
        if (p != 'E' && p != 'e') return false;
        return i_ < 2 || !EsIdentificador(static_cast<unsigned char>(t_[i_ - 2]));
    }

    void Citado() {
        const char c = t_[i_];
        if (e_.barra_pendiente) {
            e_.barra_pendiente = false;
            ++i_;
            return;
        }
        if (e_.barra && c == '\\') {
            e_.barra_pendiente = true;
            ++i_;
            return;
        }
        if (c == e_.cierre) {
            // SQL doubles the closing character to keep it; JSON has no such form.
            if (d_ != Dialecto::json && En(1) == e_.cierre) {
                i_ += 2;
                return;
            }
            e_.zona = Zona::codigo;
            e_.cierre = 0;
            e_.barra = false;
        }
        ++i_;
    }

    void Linea() {
        const char c = t_[i_];
        // PostgreSQL ends a comment at either line break; for the others
        // only a line feed is sure to end it.
        if (c == '\n' || (c == '\r' && d_ == Dialecto::postgres)) e_.zona = Zona::codigo;
        ++i_;
    }

    void Bloque() {
        if (t_[i_] == '*' && En(1) == '/') {
            i_ += 2;
            if (--e_.bloques == 0) e_.zona = Zona::codigo;
            return;
        }
        if (t_[i_] == '/' && En(1) == '*' && d_ != Dialecto::mysql) {
            ++e_.bloques;
            i_ += 2;
            return;
        }
        ++i_;
    }

    // $tag$ where tag is empty or a name; not right after a name character.
    size_t LargoEtiqueta() const {
        size_t k = 1;
        if (Hay(k) && EsLetra(static_cast<unsigned char>(En(k)))) {
            while (Hay(k) && (EsLetra(static_cast<unsigned char>(En(k))) || EsDigito(static_cast<unsigned char>(En(k)))))
                ++k;
        }
        return En(k) == '$' ? k + 1 : 0;
    }

    bool AbrirDolar() {
        if (i_ > 0 && EsIdentificador(static_cast<unsigned char>(t_[i_ - 1]))) return false;
        const size_t n = LargoEtiqueta();
        if (n == 0) return false;
        e_.dolares.emplace_back(t_.substr(i_, n));
        i_ += n;
        return true;
    }

    // The closing tag of an open body ends it, whatever was open inside it.
    bool CerrarDolar() {
        for (size_t k = 0; k < e_.dolares.size(); ++k) {
            if (t_.substr(i_).starts_with(e_.dolares[k])) {
                i_ += e_.dolares[k].size();
                e_.dolares.resize(k);
                e_.zona = Zona::codigo;
                e_.cierre = 0;
                e_.barra = e_.barra_pendiente = false;
                e_.bloques = 0;
                return true;
            }
        }
        return false;
    }

    std::string_view t_;
    Dialecto d_;
    Estado e_;
    size_t i_ = 0;
};

// A character right before a value written in code that would join it
// into another token: a name (E'' and other prefixes, a longer name, a
// dollar tag) or a backslash.
bool PideSeparador(std::string_view previo) {
    return !previo.empty() && (EsIdentificador(static_cast<unsigned char>(previo.back())) || previo.back() == '\\');
}

// Each `comilla` doubled, and each backslash when backslashes escape.
void Duplicar(std::string& out, std::string_view valor, char comilla, bool barras) {
    for (char c : valor) {
        if (c == comilla || (barras && c == '\\')) out.push_back(c);
        out.push_back(c);
    }
}

// The same without the characters of `quitar`.
void DuplicarSin(std::string& out, std::string_view valor, std::string_view quitar, bool barras) {
    for (char c : valor) {
        if (quitar.find(c) != std::string_view::npos) continue;
        if (c == '\'' || (barras && c == '\\')) out.push_back(c);
        out.push_back(c);
    }
}

}  // namespace

Dialecto DialectoDe(std::string_view driver) {
    if (driver == "mysql") return Dialecto::mysql;
    if (driver == "odbc") return Dialecto::sqlserver;
    return Dialecto::postgres;
}

Estado EstadoFinal(std::string_view texto, Dialecto d) {
    Lector l(texto, d);
    while (!l.fin()) l.Avanzar();
    return l.estado();
}

MapaZonas Zonas(std::string_view texto, Dialecto d) {
    MapaZonas m;
    m.zonas.resize(texto.size() + 1);
    m.en_dolar.resize(texto.size() + 1);
    Lector l(texto, d);
    size_t i = 0;
    while (!l.fin()) {
        const Zona z = l.estado().zona;
        const bool dolar = !l.estado().dolares.empty();
        l.Avanzar();
        for (; i < l.posicion(); ++i) {
            m.zonas[i] = z;
            m.en_dolar[i] = dolar;
        }
    }
    m.zonas[texto.size()] = l.estado().zona;
    m.en_dolar[texto.size()] = !l.estado().dolares.empty();
    return m;
}

void AgregarEscapado(std::string& out, std::string_view valor, char comilla, Dialecto d) {
    if (d == Dialecto::json) {
        // The writer's string form without its quotes.
        const size_t inicio = out.size();
        json::append_string(out, valor);
        out.erase(inicio, 1);
        out.pop_back();
        return;
    }
    Duplicar(out, valor, comilla, d == Dialecto::mysql);
}

std::string Citar(std::string_view valor, Dialecto d) {
    std::string out;
    if (d == Dialecto::json) {
        json::append_string(out, valor);
        return out;
    }
    out.reserve(valor.size() + 2);
    out.push_back('\'');
    AgregarEscapado(out, valor, '\'', d);
    out.push_back('\'');
    return out;
}

std::string Escribir(std::string_view valor, const Estado& e, std::string_view previo, Dialecto d) {
    std::string out;
    out.reserve(valor.size() + 3);
    if (d == Dialecto::json) {
        if (e.zona == Zona::codigo) {
            if (EsNumeroJSON(valor) || valor == "true" || valor == "false" || valor == "null") out = valor;
            else out = Citar(valor, d);
            return out;
        }
        if (e.barra_pendiente) out.push_back('\\');
        AgregarEscapado(out, valor, '"', d);
        return out;
    }
    switch (e.zona) {
        case Zona::codigo:
            // "-" and a negative number would make "--", a comment: parentheses
            // keep them apart (a blank would still be "-- " for MySQL).
            if (EsNumero(valor) && valor.front() == '-' && previo.ends_with('-')) {
                out.push_back('(');
                out += valor;
                out.push_back(')');
                break;
            }
            if (PideSeparador(previo)) out.push_back(' ');
            if (EsNumero(valor)) out += valor;
            else out += Citar(valor, d);
            break;
        case Zona::literal:
        case Zona::comillas:
        case Zona::identificador:
            // A backslash of the statement right before the value escapes a
            // backslash of ours, never the value's first character.
            if (e.barra_pendiente) out.push_back('\\');
            Duplicar(out, valor, e.cierre, e.barra);
            break;
        case Zona::linea:
        case Zona::bloque:
            // A literal without line breaks, block-comment marks or NULs: it
            // stays inside the comment, and is still harmless should the
            // database see code there.
            if (PideSeparador(previo)) out.push_back(' ');
            out.push_back('\'');
            DuplicarSin(out, valor, e.zona == Zona::linea ? std::string_view("\r\n\0", 3) : std::string_view("*\0", 2),
                        d == Dialecto::mysql);
            out.push_back('\'');
            break;
    }
    // Inside a $tag$ body no value may carry a dollar sign: it could close it.
    if (!e.dolares.empty()) std::erase(out, '$');
    return out;
}

bool EsNumero(std::string_view v) {
    size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    const size_t digitos = i;
    while (i < v.size() && EsDigito(static_cast<unsigned char>(v[i]))) ++i;
    if (i == digitos) return false;
    if (i == v.size()) return true;
    if (v[i] != '.') return false;
    const size_t fraccion = ++i;
    while (i < v.size() && EsDigito(static_cast<unsigned char>(v[i]))) ++i;
    return i > fraccion && i == v.size();
}

bool EsNumeroJSON(std::string_view v) {
    size_t i = 0;
    auto digitos = [&] {
        const size_t a = i;
        while (i < v.size() && EsDigito(static_cast<unsigned char>(v[i]))) ++i;
        return i > a;
    };
    if (i < v.size() && v[i] == '-') ++i;
    if (i < v.size() && v[i] == '0') ++i;
    else if (!digitos()) return false;
    if (i < v.size() && v[i] == '.') {
        ++i;
        if (!digitos()) return false;
    }
    if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
        ++i;
        if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
        if (!digitos()) return false;
    }
    return i == v.size();
}

}  // namespace talora::model
