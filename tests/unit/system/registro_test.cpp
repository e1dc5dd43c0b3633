// The registry: lookups by exact id, empty entries for unknown ids,
// replacement, copies that keep a replaced pool alive only as long as they are
// held, and whole publication of the lists under concurrent readers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "system/registro.hpp"

namespace talora::system {
namespace {

// A pool that never reaches a server: the registry only holds it.
std::shared_ptr<db::SqlPool> Pool(const std::string& driver) {
    // The factory always returns a failure, so a pool can be built, held and asked for its driver
    // without any server.
    return std::make_shared<db::SqlPool>(driver, [] { return Result<std::unique_ptr<db::SqlConnection>>(fail("sin servidor")); });
}

TEST(Registro, UnknownIdGivesAnEmptyEntry) {
    // An unregistered id returns a default entry: Estatus false, no pool, no error and an empty
    // Nombre.
    const DriverSQL sql = RegistroSQL("no-registrado");
    EXPECT_FALSE(sql.Estatus);
    EXPECT_EQ(sql.DB, nullptr);
    EXPECT_FALSE(sql.Error);
    EXPECT_TRUE(sql.Nombre.empty());
    const DriverNOSQL nosql = RegistroNOSQL("no-registrado");
    EXPECT_FALSE(nosql.Estatus);
    EXPECT_FALSE(nosql.DB);
    EXPECT_FALSE(nosql.Error);
}

TEST(Registro, IdsAreExactAndTheTwoMapsAreSeparate) {
    RegistrarSQL("KVEL-exacto", DriverSQL{"postgres13", "", Pool("postgres"), true, std::nullopt});
    EXPECT_TRUE(RegistroSQL("KVEL-exacto").Estatus);
    // Lookup matches the id exactly: a change of case or a trailing space finds nothing.
    EXPECT_FALSE(RegistroSQL("kvel-exacto").Estatus);
    EXPECT_FALSE(RegistroSQL("KVEL-exacto ").Estatus);
    // The SQL and NOSQL registries are separate maps, so an id in one is absent from the other.
    EXPECT_FALSE(RegistroNOSQL("KVEL-exacto").Estatus);

    // An entry may carry Estatus true and an Error together; the lookup returns both unchanged.
    RegistrarNOSQL("MG-exacto", DriverNOSQL{"mongodb", "", std::nullopt, true, Error{"sin conexion"}});
    const DriverNOSQL mg = RegistroNOSQL("MG-exacto");
    EXPECT_TRUE(mg.Estatus);
    ASSERT_TRUE(mg.Error);
    EXPECT_EQ(mg.Error->message, "sin conexion");
    EXPECT_FALSE(RegistroSQL("MG-exacto").Estatus);
}

TEST(Registro, ReplacedPoolLivesWhileARequestHoldsIt) {
    auto primero = Pool("postgres");
    // The weak_ptr observes the first pool without keeping it alive, so its expiry shows when the
    // last holder lets go.
    std::weak_ptr<db::SqlPool> visto = primero;
    RegistrarSQL("reemplazo", DriverSQL{"postgres13", "", std::move(primero), true, std::nullopt});

    // The lookup returns a copy that holds its own shared_ptr, so replacing the entry does not
    // free this pool.
    DriverSQL en_uso = RegistroSQL("reemplazo");  // a request still running
    RegistrarSQL("reemplazo", DriverSQL{"mysql8", "", Pool("mysql"), true, Error{"ping"}});

    const DriverSQL nuevo = RegistroSQL("reemplazo");
    EXPECT_EQ(nuevo.Nombre, "mysql8");
    ASSERT_TRUE(nuevo.Error);
    EXPECT_EQ(nuevo.DB->driver(), "mysql");
    EXPECT_EQ(en_uso.Nombre, "postgres13");
    EXPECT_FALSE(visto.expired());

    // Assigning an empty entry drops the last shared_ptr to the first pool.
    en_uso = DriverSQL{};
    EXPECT_TRUE(visto.expired());  // the last holder let go: the pool is closed
}

TEST(Registro, SystemDatabaseStartsEmpty) {
    // Nothing in this binary connects it.
    EXPECT_FALSE(BaseDeSistema());
    // Publishing nullopt keeps the system database empty.
    PublicarBaseDeSistema(std::nullopt);
    EXPECT_FALSE(BaseDeSistema());
}

TEST(Registro, ListsArePublishedWhole) {
    // 50 identical entries let a reader tell a whole list (50) from an empty one (0); any other
    // size means it saw a half-published list.
    const std::vector<CadenaDeConexion> lista(50, CadenaDeConexion{"X", "mongodb", "", "db", "", "h", "1", "", "d", true});
    const std::vector<ManejadorDeConexiones> catalogo(50, ManejadorDeConexiones{"id", "n", "d"});
    PublicarConexiones({});
    PublicarCatalogoDrivers({});
    std::atomic<bool> fin{false};
    std::atomic<int> parciales{0};
    std::vector<std::thread> lectores;
    for (int i = 0; i < 4; ++i) {
        lectores.emplace_back([&] {
            while (!fin) {
                const auto c = Conexiones().size();
                const auto d = CatalogoDrivers().size();
                if ((c != 0 && c != lista.size()) || (d != 0 && d != catalogo.size())) ++parciales;
                const DriverSQL e = RegistroSQL("concurrente");
                // Each writer sets Nombre and SUrl to the same "nN", so a mismatch would mean the
                // reader saw fields from two different writes.
                if (e.Estatus && e.Nombre != e.SUrl) ++parciales;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // Odd rounds publish the full lists and even rounds empty ones, 200 times while four
        // readers loop.
        PublicarConexiones(i % 2 ? lista : std::vector<CadenaDeConexion>{});
        PublicarCatalogoDrivers(i % 2 ? catalogo : std::vector<ManejadorDeConexiones>{});
        const std::string n = "n" + std::to_string(i);
        RegistrarSQL("concurrente", DriverSQL{n, n, Pool("postgres"), true, std::nullopt});
    }
    fin = true;
    for (auto& t : lectores) t.join();
    EXPECT_EQ(parciales, 0);
    PublicarConexiones(lista);
    // Publishing replaces the list rather than appending, so the size is 50 again.
    EXPECT_EQ(Conexiones().size(), lista.size());
    EXPECT_EQ(Conexiones()[0].Driver, "mongodb");
}

}  // namespace
}  // namespace talora::system
